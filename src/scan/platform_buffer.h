// Buffers that the platform's table reads hand back: the caller owns them and releases them
// with free().
#ifndef TARN_SCAN_PLATFORM_BUFFER_H
#define TARN_SCAN_PLATFORM_BUFFER_H

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>

#include <tarn/bdb.h>

namespace tarn::scan {

struct FreeDeleter {
    void operator()(void *buffer) const { std::free(buffer); }
};
using PlatformBuffer = std::unique_ptr<void, FreeDeleter>;

// One record read at a platform table's cursor, with the buffers it came in.
struct CursorRecord {
    PlatformBuffer key;
    PlatformBuffer value;
    int keyLength = 0;
    int valueLength = 0;
};

// Reads the record at the cursor as TLIBCBdbCursorGet does, and returns its result.
[[nodiscard]] int ReadCursorRecord(TARNBDB *db, CursorRecord &record);

// The text held in a buffer of that many bytes: up to its first NUL and never past the end.
// A null buffer gives the empty text.
std::string StoredText(const void *buffer, std::size_t length);

}  // namespace tarn::scan

#endif
