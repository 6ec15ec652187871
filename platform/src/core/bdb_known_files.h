// Table files this process has written or checked, and that nothing has changed since.
//
// A report run opens the same tables many times (file.db about ten times at a scan's end), and
// the structural check of a table file reads every page: about 40 ms for a million files each
// time. The check guards against files damaged outside this process (a crash, a full disk, a
// hand); a file that this process closed after a sound write or found sound, and whose inode,
// size, modification and change times are still the same, is the file it knew, so it is not
// checked again when it is opened for reading. Any write to the file, by any process, moves its
// change time, but only by the tick of the file system's clock: an open for writing checks the
// file whatever is known of it.
#ifndef TARN_PLATFORM_CORE_BDB_KNOWN_FILES_H
#define TARN_PLATFORM_CORE_BDB_KNOWN_FILES_H

#include <sys/stat.h>

namespace tarn::platform {

// Whether the file of this status is one remembered as sound and unchanged since.
[[nodiscard]] bool IsKnownSoundTable(const struct stat &status);

// Remembers the file at path as sound as it is now; forgets it when it cannot be read.
void RememberSoundTable(const char *path);

// Forgets the file at path: it may be changing or may have been left half-written.
void ForgetTable(const char *path);

}  // namespace tarn::platform

#endif
