// The appliance's shares, volumes and users as the report needs them: whether a profile selects
// a share, which share holds a path, where a share really lives, the volume of each share and
// its id, whether a path supports share quotas, the local users, and the link path of a file in
// the report tree.
//
// Failures are logged (category "Fathomer", level 3) before the result says so. Hashes built
// here are the caller's to release. Nothing here keeps state between calls.
#ifndef TARNREPORT_SHARES_H
#define TARNREPORT_SHARES_H

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the profile's limit_share value is missing or empty, or one of its ","-separated items
// equals szShare without regard to case; 0 otherwise and on every failure, so a broken value
// selects no share.
TARN_EXPORT int TarnDarMatchShare(TLIBC_SZHASH *pProfile, const char *szShare);

// For every share whose path is known, sets share path -> share name in *ppSharePaths and
// share name -> volume path in *ppVolumePaths, for whichever of the two is given (a non-null
// address holding a non-null hash). A share that cannot be resolved is skipped (a nameless or
// pathless one with a log line). Returns the number of shares entered, counting with a volume
// hash only shares whose volume path was found; -1 when neither hash is given or the shares
// cannot be listed.
TARN_EXPORT int TarnDarInitPathHash(TLIBC_SZHASH **ppSharePaths, TLIBC_SZHASH **ppVolumePaths);
// TarnDarInitPathHash with the caller's share path hash only.
TARN_EXPORT int TarnDarGetSharePathHash(TLIBC_SZHASH **ppSharePaths);
// Allocates a new volume path hash into *ppVolumePaths and fills it as TarnDarInitPathHash.
TARN_EXPORT int TarnDarGetVolumePathHash(TLIBC_SZHASH **ppVolumePaths);

// The name of the share that holds szPath: the value of the longest share path key that szPath
// equals or continues with "/" after. The text is the hash's; NULL when no share holds it.
TARN_EXPORT const char *TarnDarFindShareName(TLIBC_SZHASH *pSharePaths, const char *szPath);

// Copies the folder under which the share is reached into szOut: its path, or for an encrypted
// share the path of the opened share. 0, or -1 (also when the path does not fit).
TARN_EXPORT int TarnDarGetShareRealPath(const char *szShare, char *szOut, unsigned int size);

// Writes the id of the volume at szVolumePath: "volume_<n>" for an internal volume,
// "volumeX_<n>" for an external one (cut to size - 1). 0, or -1 (also, without a message, for
// remote and virtual volumes).
TARN_EXPORT int TarnDarVolumeGetId(const char *szVolumePath, char *szOut, int size);

// 1 when the file system of szPath supports share quotas, 0 when not, -1 on failure.
TARN_EXPORT int TarnDarIsEnableShareQuota(const char *szPath);

// Allocates into *ppUsers a hash with the upper-cased name of every local user -> "1". 0, or
// -1; a hash allocated before a failure stays the caller's.
TARN_EXPORT int TarnDarInitFilterUser(TLIBC_SZHASH **ppUsers);

// Writes the link path of a file in the report tree: szRealPath with the profile's
// real_path_base at its start replaced by "dar", the alias under which the web server serves
// the tree, URL-encoded (unencoded, but still 0, when the encoding does not fit). -1 when the
// path is not real_path_base itself or below it.
TARN_EXPORT int TarnDarRealPath2Uri(TLIBC_SZHASH *pProfile, const char *szRealPath, char *szOut,
                                    int size);

#ifdef __cplusplus
}
#endif

#endif
