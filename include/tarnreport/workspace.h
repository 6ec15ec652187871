// The report workspace: the folder tree of every profile's runs below the report location, a
// folder of one share named by the global key report_location ("share" or "share/sub/path").
//
//   <share path>[/<sub path>]        real_path_location
//     tarnreport/                    real_path_base (served as "dar")
//       template/                    real_path_template, the calling programs'
//       lang/                        real_path_lang, the interface language scripts
//       <profile>/                   real_path_profile
//         tmp.<run time>/            real_path_date: the running report (report.html, csv/)
//         <run time>/                real_path_date_final: a finished report, moved there by
//                                    the calling programs, never by the library
//
// The paths are published in the profile hash under the real_path_* keys (the functions that
// add keys take the address of the handle). The run time is the process's one instant
// (time_list.h), so one process gives all its runs the same time text. Paths never exceed
// 4095 bytes: a longer one fails rather than being cut. Not thread-safe.
#ifndef TARNREPORT_WORKSPACE_H
#define TARNREPORT_WORKSPACE_H

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// Loads the section "global" of tarnreport.conf into the hash and sets real_path_location,
// real_path_base, real_path_template and real_path_lang. 0, or -1 (keys set before a failure
// stay).
// Error value (errors.h): step "reading the report location", and "finding the share NAME of the
// report location" when the share of report_location has no path.
TARN_EXPORT int TarnDarInitLocation(TLIBC_SZHASH **ppProfile);

// TarnDarInitLocation, then real_path_profile, real_path_date_final, real_path_report_final,
// real_path_date, real_path_report and real_path_csv for the profile and the run time. 0, or
// -1 (also for a profile name that is not a plain folder name).
// Error value (errors.h): step "deriving the run's folders" (and those of TarnDarInitLocation).
TARN_EXPORT int TarnDarInitRealPath(const char *szProfile, TLIBC_SZHASH **ppProfile);

// Opens the folder of the report tree that the key (a real_path_* key) names. The tree lies in a
// share that other users may write, so it is not trusted: the walk starts at
// real_path_location and opens every folder below it from its parent (openat with O_NOFOLLOW |
// O_DIRECTORY); a folder that is a symbolic link or belongs to another user than this process's
// or root is refused. With blCreate, missing folders are made with mkdirat and given 0700, or
// 0750 with the group of the global key report_group (and set-group-id, so that what is created
// in them has that group), whatever the umask. A descriptor (close-on-exec) for the caller to
// close, or -1 after a line that names the folder refused (errno ENOENT when one is missing
// and not created).
// Error value (errors.h): step "opening the report tree: " and why the folder was refused.
TARN_EXPORT int TarnDarOpenReportFolder(TLIBC_SZHASH *pProfile, const char *szKey, int blCreate);

// Creates the folders of real_path_lang, real_path_date and real_path_csv, in that order, as
// TarnDarOpenReportFolder does. 1 when all are in place, 0 when a key is missing or a folder is
// refused (the folders before it are created) or on bad parameters.
// Error value (errors.h): step "creating the run's folders".
TARN_EXPORT int TarnDarReportCreateTmp(const char *szProfile, TLIBC_SZHASH *pProfile);

// Removes the running folders that earlier runs of this user left in real_path_profile (opened
// as TarnDarOpenReportFolder opens it): the folders directly inside it named "tmp." and a run
// time (YYYY-MM-DD_HH-MM-SS, also with ".abandoned" after it) that belong to this process's
// user, by descriptors, following no link. Links, files and another user's folders are left
// alone (logged). Call it only when the status files show no other run of the profile.
TARN_EXPORT void TarnDarReportCleanTmp(const char *szProfile, TLIBC_SZHASH *pProfile);

// Copies the name of the profile's latest finished run (the greatest folder name of the form
// YYYY-MM-DD_HH-MM-SS in real_path_profile), cut to size, into the buffer. 0, or -1 (without a
// message when there is none).
TARN_EXPORT int TarnDarGetLatestTimeDir(TLIBC_SZHASH *pProfile, const char *szProfile, char *szOut,
                                        int size);

// Points TMPDIR of the process and its children at the first available volume, or /tmp when
// there is none; the choice is made at the first call and kept. The result of putenv.
TARN_EXPORT int TarnDarSetEnv(void);

#ifdef __cplusplus
}
#endif

#endif
