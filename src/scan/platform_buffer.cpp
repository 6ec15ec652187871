/*
 * Takes over the buffers a cursor read hands back, and cuts stored bytes to text at the first NUL.
 */
#include "scan/platform_buffer.h"

#include <cstring>

namespace tarn::scan {

int ReadCursorRecord(TARNBDB *db, CursorRecord &record) {
    void *key = nullptr;
    void *value = nullptr;
    const int result =
        TLIBCBdbCursorGet(db, 1, &key, &record.keyLength, &value, &record.valueLength);
    // Done before the result is looked at, so the buffers are released whatever it is.
    record.key.reset(key);
    record.value.reset(value);
    return result;
}

std::string StoredText(const void *buffer, std::size_t length) {
    if (buffer == nullptr)
        return std::string();
    const char *text = static_cast<const char *>(buffer);
    const void *nul = std::memchr(text, '\0', length);
    return std::string(text, nul != nullptr ? static_cast<const char *>(nul) - text : length);
}

}  // namespace tarn::scan
