// Per-run duplicate-search options and the INFO file that marks a scan database's format.
#ifndef TARNREPORT_OPTIONS_H
#define TARNREPORT_OPTIONS_H

#include <stdint.h>

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus

// The duplicate-candidate criteria; a flag at 1 leaves that attribute out of the key.
struct Classifier {
    uint32_t anyFileName = 0;  // 1: files of different names can be duplicates
    uint32_t anyMtime = 0;     // 1: files of different modification times can be duplicates
};

// Process-wide options of the one collection of this process; unguarded.
TARN_EXPORT extern bool blFindDup;         // duplicate search on (initially true)
TARN_EXPORT extern Classifier classifier;  // initially both 0

extern "C" {
#endif

// Sets the criteria from the profile keys duplicate_filename and duplicate_mtime. Always 0.
TARN_EXPORT int SetClassifier(TLIBC_SZHASH *pProfile);
// Switches duplicate search on (non-zero) or off. Always 0.
TARN_EXPORT int SetDupFinder(int on);
// Writes the INFO file into the profile's real_path_date folder. 0, or -1 when "version" or
// "full_comparison" could not be written.
// Error value (errors.h): step "writing the INFO file".
TARN_EXPORT int InitDBInfoFile(TLIBC_SZHASH *pProfile);
// Tells the database kind of one run folder of the profile: 2 INFO present, 1 analyzer.db
// only, 0 neither. 0 with *pType set, or -1.
TARN_EXPORT int TarnDarCheckDBType(TLIBC_SZHASH *pProfile, const char *szRunName, int *pType);

#ifdef __cplusplus
}
#endif

#endif
