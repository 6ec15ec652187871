// The manifest of a finished run: a file of our own in the run folder ("MANIFEST") that records
// the size and a checksum (XXH3-128) of every file of the run whose bytes a later reader trusts,
// written at the end of the run before the folder takes its finished name. A reader checks the
// run against it before it reads anything, so that a run damaged afterwards (a flipped byte, a
// cut, a zeroed page, a file gone) is refused instead of read as different figures.
//
// Covered: the tables (every "*.db" of the folder but the run's temporary ones, which begin with
// "."), INFO, RUN, and the files of our own that later commands read ("folder_files.bin",
// "files.tsv.gz"). Not covered: the outputs made for people and other programs (the page and its
// data folder, log.txt, the CSV archives, duplicates.csv.zip), and what commands add to a
// finished run (export_failed, dedupe logs), which change after the end.
//
// The manifest proves that a run is whole, not who wrote it: whoever can rewrite the run folder
// can rewrite the manifest too (the folder is the tool's own, 0700 or its report group's).
//
// Format (text; do not change, finished runs are read back by later versions):
//   "tarnreport manifest 1\n"
//   one line per covered file, by name: "<32 hex digits of XXH3-128> <size in bytes> <name>\n"
//   "end <32 hex digits of XXH3-128 of every byte above>\n"
// A run that has a manifest says so in RUN (manifest="MANIFEST"), so that a manifest removed
// later is damage, while a run made before manifests existed reads as one that cannot be
// verified.
#ifndef TARNREPORT_RUN_MANIFEST_H
#define TARNREPORT_RUN_MANIFEST_H

#include <string>

#include <tarnreport/export.h>

namespace tarn {

inline constexpr const char *kRunManifestFile = "MANIFEST";
// The key of RUN, and its value, that says the run was finished with a manifest.
inline constexpr const char *kRunManifestKey = "manifest";

// Whether the manifest covers the file of a run folder with this name.
TARN_EXPORT bool ManifestCovers(const std::string &name);

// Writes the manifest of the run folder open at runFolder (a descriptor), for the covered
// regular files in it now: the files are read through the descriptor, several at a time, and
// the manifest is written beside its name (never through a link, mode 0600), synced and renamed
// into place. False with problem naming what failed; no manifest is left then.
[[nodiscard]] TARN_EXPORT bool WriteRunManifest(int runFolder, std::string &problem);

enum class RunManifestState {
    kWhole,       // every covered file matches the manifest
    kUnverified,  // the run has no manifest and RUN names none: made before manifests existed
    kDamaged,     // file does not match: changed, cut, missing, or covered and not listed
    kUnreadable   // the check could not read what it must (problem says why)
};

struct RunManifestCheck {
    RunManifestState state = RunManifestState::kUnreadable;
    std::string file;     // kDamaged: the first file that does not match (MANIFEST itself too)
    std::string problem;  // kUnreadable: why
};

// Checks the run folder at path against its manifest, reading each covered file once.
TARN_EXPORT RunManifestCheck CheckRunManifest(const std::string &folder);

}  // namespace tarn

#endif
