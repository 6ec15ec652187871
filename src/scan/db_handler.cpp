// The typed table layer over the platform's table files.
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include <tarnreport/tables.h>

#include "common/log.h"
#include "scan/key_text.h"
#include "scan/platform_buffer.h"

namespace tarn::scan {
namespace {

// Lengths handed to the platform count the terminating NUL.
int StoredLength(const std::string &text) {
    return static_cast<int>(text.size() + 1);
}

// Parsing goes through 64 bits and is checked against K's range, so an oversized key is refused
// instead of wrapping: with 32-bit keys 4294967296 fails rather than becoming 0. key is written
// only on success.
template <typename K>
[[nodiscard]] bool ParseTableKey(const void *text, int length, K &key) {
    uint64_t parsed = 0;
    if (!ParseKeyText(
            std::string_view(static_cast<const char *>(text), static_cast<std::size_t>(length)),
            parsed) ||
        parsed > std::numeric_limits<K>::max()) {
        return false;
    }
    key = static_cast<K>(parsed);
    return true;
}

}  // namespace
}  // namespace tarn::scan

using tarn::kLogError;
using tarn::scan::KeyText;
using tarn::scan::PlatformBuffer;
using tarn::scan::StoredLength;
using tarn::scan::StoredText;

// The table itself goes to the serializer as a merge source; the Parsor of File and that of Folder
// ignore it.
template <typename K, typename V>
bool DBHandler<K, V>::put(const K &key, const V &value) {
    return store(key, value, db_);
}

// The serializer gets no table to merge from. Nothing here checks that the key is absent.
template <typename K, typename V>
bool DBHandler<K, V>::putNew(const K &key, const V &value) {
    return store(key, value, nullptr);
}

template <typename K, typename V>
bool DBHandler<K, V>::store(const K &key, const V &value, TARNBDB *mergeFrom) {
    // db_ is null after close() or discard(). It is tested before serializing, since put() would
    // otherwise pass a null merge source just as putNew() does.
    if (db_ == nullptr) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    std::string valueText;
    if (!Parsor<K, V>::genString(mergeFrom, key, value, valueText)) {
        TARN_LOG(kLogError, "failed to serialize data");
        return false;
    }
    return putText(key, valueText);
}

// Takes text that is serialized already, so the caller answers for its format.
// FileHandler::PutText comes here without store(), hence the second null test.
template <typename K, typename V>
bool DBHandler<K, V>::putText(const K &key, const std::string &valueText) {
    if (db_ == nullptr) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    const std::string keyText = KeyText(key);
    // Cleared so that the error logged below cannot be one left by an earlier call.
    errno = 0;
    if (TLIBCBdbSet(db_, keyText.c_str(), StoredLength(keyText), valueText.c_str(),
                    StoredLength(valueText)) < 0) {
        TARN_LOG_ERRNO(kLogError, "set DB failed [%s, %s].", keyText.c_str(), valueText.c_str());
        return false;
    }
    return true;
}

// A missing key is a logged failure here; find() returns true for it, with found false.
template <typename K, typename V>
bool DBHandler<K, V>::get(const K &key, V &value) {
    return read(key, value, nullptr);
}

template <typename K, typename V>
bool DBHandler<K, V>::find(const K &key, V &value, bool &found) {
    return read(key, value, &found);
}

// A null found selects the behaviour of get(). value is emptied before the lookup, so a reused
// record keeps none of its former content when the key is missing.
template <typename K, typename V>
bool DBHandler<K, V>::read(const K &key, V &value, bool *found) {
    if (db_ == nullptr) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    value.clear();
    const std::string keyText = KeyText(key);
    void *stored = nullptr;
    int storedLength = 0;
    errno = 0;
    if (found != nullptr)
        *found = false;
    if (TLIBCBdbGet(db_, keyText.c_str(), StoredLength(keyText), &stored, &storedLength) < 0) {
        // The platform code tells an absent key from a real error; absence is a normal answer for
        // find(), so errno is reset.
        if (found != nullptr && TLIBCErrGet() == TLIBC_ERR_BDB_NOKEY) {
            errno = 0;
            return true;
        }
        TARN_LOG_ERRNO(kLogError, "get key failed [%s].", keyText.c_str());
        return false;
    }
    // Set before decoding: a record that exists but cannot be decoded returns false with found
    // true.
    if (found != nullptr)
        *found = true;
    const PlatformBuffer owned(stored);
    const auto length = static_cast<std::size_t>(storedLength);
    if (!Parsor<K, V>::getDataObject(static_cast<const char *>(stored), length, value)) {
        TARN_LOG(kLogError, "decode data failed [%s]", StoredText(stored, length).c_str());
        return false;
    }
    return true;
}

template <typename K, typename V>
void DBHandler<K, V>::setCursor(DBOptType option) {
    cursorType_ = option == DB_OPT_ASCENDING ? TARNBDB_CURSOR_FIRST : TARNBDB_CURSOR_LAST;
}

// FIRST and LAST serve for one record, after which NEXT and PREV stay in force. Callers advance
// only after a successful step, so a walk that failed at its first record starts from the same end
// again.
template <typename K, typename V>
void DBHandler<K, V>::advanceCursor() {
    if (cursorType_ == TARNBDB_CURSOR_FIRST)
        cursorType_ = TARNBDB_CURSOR_NEXT;
    if (cursorType_ == TARNBDB_CURSOR_LAST)
        cursorType_ = TARNBDB_CURSOR_PREV;
}

// False means the end or an error, and done tells them apart. It is never reset here, so the
// caller must start it at false.
template <typename K, typename V>
bool DBHandler<K, V>::getNext(K &key, V &value, bool &done) {
    if (!dbCursorGetOpt(key, value, done, cursorType_))
        return false;
    advanceCursor();
    return true;
}

// With keys {2} and records met in the order 1, 2, 3, the first call passes over 1 and returns 2;
// the next passes over 3 and ends with done. key also receives the keys passed over.
template <typename K, typename V>
bool DBHandler<K, V>::getNextOf(const std::set<K> &keys, K &key, V &value, bool &done) {
    for (;;) {
        bool skipped = false;
        if (!step(key, value, done, cursorType_, &keys, skipped))
            return false;
        advanceCursor();
        if (!skipped)
            return true;
    }
}

// The text given to the reader belongs to the local record in step(), so the reader must copy what
// it wants to keep.
template <typename K, typename V>
bool DBHandler<K, V>::getNextText(K &key, const TextReader &read, bool &done) {
    V unused;
    bool skipped = false;
    if (!step(key, unused, done, cursorType_, nullptr, skipped, &read))
        return false;
    advanceCursor();
    return true;
}

template <typename K, typename V>
bool DBHandler<K, V>::dbCursorGetOpt(K &key, V &value, bool &done, TARNBDB_CURSOR_TYPE type) {
    bool skipped = false;
    return step(key, value, done, type, nullptr, skipped);
}

template <typename K, typename V>
bool DBHandler<K, V>::step(K &key, V &value, bool &done, TARNBDB_CURSOR_TYPE type,
                           const std::set<K> *wanted, bool &skipped, const TextReader *readText) {
    if (db_ == nullptr) {
        TARN_LOG(kLogError, "sanity check failed (invalid parameter)");
        return false;
    }
    value.clear();
    if (TLIBCBdbCursorSetType(db_, type) < 0) {
        TARN_LOG(kLogError, "set db cursor failed, (%d).", static_cast<int>(type));
        return false;
    }
    tarn::scan::CursorRecord record;
    errno = 0;
    if (tarn::scan::ReadCursorRecord(db_, record) < 0) {
        if (TLIBCErrGet() == TLIBC_ERR_BDB_END) {
            done = true;
            return false;
        }
        TARN_LOG_ERRNO(
            kLogError, "get db cursor data failed [%s].",
            StoredText(record.key.get(), static_cast<std::size_t>(record.keyLength)).c_str());
        return false;
    }
    // A key that is not a key text of this table's width is as undecodable as a bad value.
    if (!tarn::scan::ParseTableKey(record.key.get(), record.keyLength, key)) {
        TARN_LOG(kLogError, "decode data failed");
        return false;
    }
    // The key is parsed before this test, so a malformed key stops even a filtered walk, while a
    // malformed value in an unwanted record goes unnoticed.
    skipped = wanted != nullptr && wanted->count(key) == 0;
    if (skipped)
        return true;
    const auto *text = static_cast<const char *>(record.value.get());
    const auto length = static_cast<std::size_t>(record.valueLength);
    if (readText != nullptr ? !(*readText)(text, length)
                            : !Parsor<K, V>::getDataObject(text, length, value)) {
        TARN_LOG(kLogError, "decode data failed");
        return false;
    }
    return true;
}

template <typename K, typename V>
bool DBHandler<K, V>::close() {
    // Closing again repeats the first outcome: true after a clean close or a discard, false after
    // a failed one.
    if (db_ == nullptr)
        return !closeFailed_;
    errno = 0;
    // db_ is nulled before the result is known, so a handle whose close failed is not handed to
    // the platform twice.
    if (TLIBCBdbClose(std::exchange(db_, nullptr)) < 0) {
        TARN_LOG_ERRNO(kLogError, "close db failed.");
        closeFailed_ = true;
        return false;
    }
    return true;
}

template <typename K, typename V>
void DBHandler<K, V>::discard() {
    if (db_ != nullptr)
        static_cast<void>(TLIBCBdbDiscard(std::exchange(db_, nullptr)));
}

// The method bodies live in this source file, so other sources can link only against the
// instantiations listed here; a new record type needs its own line.
template class DBHandler<unsigned int, Share>;
template class DBHandler<unsigned int, Folder>;
template class DBHandler<unsigned int, File>;
template class DBHandler<unsigned long, IdList>;
