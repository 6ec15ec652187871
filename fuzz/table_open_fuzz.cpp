// A table file as it may lie on disk after a crash or damage (truncated, bytes flipped): the
// open refuses it, or every read of it fails or returns a record, a get the one a walk returned;
// nothing reads outside it. A file the open takes is then written, by two writers in turn: puts
// before, between and after its keys reuse its free pages and rewrite the pages on their paths,
// and what they stored reads back.
#include <cstdlib>
#include <cstring>
#include <string>

#include <tarn/bdb.h>

#include "fuzz_support.h"

namespace {

void WriteInto(const std::string &path) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_WRITE, 0);
    if (db == nullptr)
        return;
    // Table key texts with their NUL, as the library stores them.
    static const char *const kKeys[] = {"000000000000000", "000000000000002", "000000000000500",
                                        "999999999999999"};
    static const char kValue[] = "written";
    bool stored = true;
    for (const char *key : kKeys)
        stored = stored && TLIBCBdbSet(db, key, 16, kValue, sizeof kValue) == 0;
    for (const char *key : kKeys) {
        void *value = nullptr;
        int length = 0;
        const bool found = TLIBCBdbGet(db, key, 16, &value, &length) == 0;
        TARN_FUZZ_CHECK(!stored || (found && length == static_cast<int>(sizeof kValue) &&
                                    std::memcmp(value, kValue, sizeof kValue) == 0));
        std::free(value);
    }
    TLIBCBdbClose(db);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    const std::string path = tarn::fuzz::FuzzRoot() + "/table.db";
    tarn::fuzz::WriteInput(path, data, size);
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    if (db == nullptr)
        return 0;
    for (const TARNBDB_CURSOR_TYPE start : {TARNBDB_CURSOR_FIRST, TARNBDB_CURSOR_LAST}) {
        TARN_FUZZ_CHECK(TLIBCBdbCursorSetType(db, start) == 0);
        for (int step = 0; step < 1000; ++step) {
            void *key = nullptr;
            void *value = nullptr;
            int keyLength = 0;
            int valueLength = 0;
            if (TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength) != 0)
                break;
            TARN_FUZZ_CHECK(key != nullptr && value != nullptr && keyLength > 0);
            // The open took the file as sound: a get finds what the walk found.
            void *again = nullptr;
            int againLength = 0;
            const bool found = TLIBCBdbGet(db, key, keyLength, &again, &againLength) == 0;
            TARN_FUZZ_CHECK(found && againLength == valueLength &&
                            std::memcmp(again, value, static_cast<std::size_t>(valueLength)) == 0);
            std::free(again);
            std::free(key);
            std::free(value);
            TARN_FUZZ_CHECK(TLIBCBdbCursorSetType(db, start == TARNBDB_CURSOR_FIRST
                                                          ? TARNBDB_CURSOR_NEXT
                                                          : TARNBDB_CURSOR_PREV) == 0);
        }
    }
    TLIBCBdbClose(db);
    // Twice: the second writer reuses the pages the first freed, and opens a file that this
    // process wrote and knows as sound.
    WriteInto(path);
    WriteInto(path);
    return 0;
}
