// Report profiles: the sections of /usr/tarn/etc/tarnreport.conf beside the section "global",
// exchanged with the web interface as flat JSON objects and tied to two scheduled tasks each
// (schedule_create_id, schedule_collect_id). No lock guards the file: two saves of one profile
// at once are not kept apart (the later whole-file replacement wins). Not thread-safe.
//
// Profile names that are empty, "." or "..", or hold "/", "[", "]" or a control character are
// refused as a bad parameter wherever a name would become a section or a folder.
#ifndef TARNREPORT_PROFILES_H
#define TARNREPORT_PROFILES_H

#include <tarn/tlibc.h>
#include <tarnreport/export.h>

#ifdef __cplusplus
extern "C" {
#endif

// The smallest buffer TarnDarProfileToJson accepts.
enum { TARN_PROFILE_JSON_MIN_SIZE = 40960 };

// Appends the section names of the configuration file to the allocated list, "global" left out
// unless blIncludeGlobal is non-zero. A missing or empty file leaves the list as it is. 0, or
// -1.
TARN_EXPORT int TarnDarEnumProfile(TLIBC_SZLIST **ppList, int blIncludeGlobal);

// Writes the profile's section as one line of compact JSON into the buffer (at least
// TARN_PROFILE_JSON_MIN_SIZE bytes): each key a string member; a stored task id is replaced by
// the scheduler's JSON description of the task, as a string. 0, or -1 (also when the text does
// not fit the buffer: it is never cut).
// Error value (errors.h): step "reading the profile".
TARN_EXPORT int TarnDarProfileToJson(const char *szProfile, char *szOut, int size);

// Saves a JSON object as the profile's section, creating the section when it is new; keys the
// object leaves out keep their values, week_day, hour and minute are never stored. The task
// descriptions in schedule_create_id and schedule_collect_id are handed to the scheduler first
// (a new task is created before the old one is removed; an empty member removes the task) and
// the members then hold the tasks' ids. A text that does not parse changes nothing; a failed
// write leaves the file as it was, the scheduler changes stay. 0, or -1.
// Error value (errors.h): step "saving the profile".
TARN_EXPORT int TarnDarProfileSaveByJson(const char *szProfile, const char *szJson);

// Removes the task whose id the hash holds under szKey (schedule_create_id or
// schedule_collect_id) from the scheduler, and on success the key from the hash. The file is
// not written. 1 when a task was removed, 0 when the hash names none, -1 on failure.
TARN_EXPORT int TarnDarScheduleClean(const char *szProfile, TLIBC_SZHASH *pProfile,
                                     const char *szKey);

#ifdef __cplusplus
}
#endif

#endif
