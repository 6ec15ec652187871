// The C boundary of the table files: argument checks, error codes and caller-owned copies.
#include <tarn/bdb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "bdb_bus_guard.h"
#include "bdb_table.h"

using tarn::platform::BdbTable;
using tarn::platform::CursorMove;
using tarn::platform::MdbResult;
using tarn::platform::ReadSurvivingBusError;
using tarn::platform::TableAccess;

struct TARNBDB {
    std::unique_ptr<BdbTable> table;
    CursorMove move = CursorMove::kFirst;
};

namespace {

// The handles open now. A close of a pointer not among them is refused: a second close of one
// handle must not touch the memory the first one gave back.
class OpenHandles {
  public:
    void Add(const TARNBDB *handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        handles_.insert(handle);
    }
    // False when the handle was not open.
    bool Remove(const TARNBDB *handle) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return handles_.erase(handle) == 1;
    }

  private:
    std::mutex mutex_;
    std::unordered_set<const TARNBDB *> handles_;
};

// Never destroyed: a handle may be closed while the process exits.
OpenHandles &Handles() {
    static OpenHandles *const handles = new OpenHandles;
    return *handles;
}

void Record(int code) {
    TLIBCErrSetEx(code, __FILE__, __LINE__);
}

// The outcome of one call. errno is the caller's when the system did not refuse anything:
// the library prints errno in its log lines, so a stale value from inside LMDB would mislead.
class Call {
  public:
    Call() : callerErrno_(errno) {}

    int Done() {
        errno = callerErrno_;
        return 0;
    }
    // MDB_NOTFOUND means `missing`: no such key, or the end of a walk.
    int Failed(MdbResult result, int missing) {
        errno = result > 0 ? result : callerErrno_;
        if (result == MDB_NOTFOUND) {
            Record(missing);
        } else {
            Record(result == MDB_BAD_VALSIZE ? TLIBC_ERR_PARAM : TLIBC_ERR_BDB);
        }
        return -1;
    }
    int InvalidArgument() { return Refused(TLIBC_ERR_PARAM); }
    int OutOfMemory() { return Refused(TLIBC_ERR_NOMEM); }

  private:
    int Refused(int code) {
        errno = callerErrno_;
        Record(code);
        return -1;
    }

    const int callerErrno_;
};

// Keys longer than LMDB takes are refused by the table.
bool ValidKey(const void *key, int keyLength) {
    return key != nullptr && keyLength > 0;
}

bool ValidBytes(const void *bytes, int length) {
    return length >= 0 && (bytes != nullptr || length == 0);
}

std::string_view Bytes(const void *bytes, int length) {
    return length == 0 ? std::string_view()
                       : std::string_view(static_cast<const char *>(bytes),
                                          static_cast<std::size_t>(length));
}

// A malloc()ed copy with one NUL byte beyond the length, so that stored texts that lack
// their own terminator can still be printed.
void *CopyOut(std::string_view bytes) {
    auto *copy = static_cast<char *>(std::malloc(bytes.size() + 1));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

bool OpenAccess(int flags, TableAccess &access) {
    switch (flags) {
        case TARNBDB_OPEN_READ:
            access = TableAccess::kRead;
            return true;
        case TARNBDB_OPEN_WRITE:
            access = TableAccess::kWrite;
            return true;
        case TARNBDB_OPEN_CREATE:
            access = TableAccess::kWriteCreate;
            return true;
        default:
            return false;
    }
}

bool CursorMoveOf(TARNBDB_CURSOR_TYPE type, CursorMove &move) {
    switch (type) {
        case TARNBDB_CURSOR_FIRST:
            move = CursorMove::kFirst;
            return true;
        case TARNBDB_CURSOR_LAST:
            move = CursorMove::kLast;
            return true;
        case TARNBDB_CURSOR_NEXT:
            move = CursorMove::kNext;
            return true;
        case TARNBDB_CURSOR_PREV:
            move = CursorMove::kPrevious;
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" {

TARNBDB *TLIBCBdbOpen(const char *szPath, int flags, int) {
    Call call;
    TableAccess access;
    if (szPath == nullptr || *szPath == '\0' || !OpenAccess(flags, access)) {
        call.InvalidArgument();
        return nullptr;
    }
    // Before any other code may have put a SIGBUS handler of its own in place for a while.
    (void)tarn::platform::bus_guard::Installed();
    try {
        auto handle = std::make_unique<TARNBDB>();
        const MdbResult result =
            BdbTable::Open(szPath, access, BdbTable::kInitialMapSize, handle->table);
        if (result != 0) {
            call.Failed(result, TLIBC_ERR_BDB);
            return nullptr;
        }
        Handles().Add(handle.get());
        call.Done();
        return handle.release();
    } catch (const std::bad_alloc &) {
        call.OutOfMemory();
        return nullptr;
    }
}

int TLIBCBdbSet(TARNBDB *pDb, const void *pKey, int keyLen, const void *pValue, int valueLen) {
    Call call;
    if (pDb == nullptr || !ValidKey(pKey, keyLen) || !ValidBytes(pValue, valueLen)) {
        return call.InvalidArgument();
    }
    try {
        const MdbResult result = pDb->table->Put(Bytes(pKey, keyLen), Bytes(pValue, valueLen));
        return result == 0 ? call.Done() : call.Failed(result, TLIBC_ERR_BDB);
    } catch (const std::bad_alloc &) {
        return call.OutOfMemory();
    }
}

int TLIBCBdbGet(TARNBDB *pDb, const void *pKey, int keyLen, void **ppValue, int *pValueLen) {
    Call call;
    if (ppValue != nullptr)
        *ppValue = nullptr;
    if (pValueLen != nullptr)
        *pValueLen = 0;
    if (pDb == nullptr || !ValidKey(pKey, keyLen) || ppValue == nullptr || pValueLen == nullptr) {
        return call.InvalidArgument();
    }
    std::string_view value;
    MdbResult result = 0;
    void *copy = nullptr;
    if (!ReadSurvivingBusError([&] {
            result = pDb->table->Get(Bytes(pKey, keyLen), value);
            if (result == 0 && !pDb->table->MayHold(value))
                result = pDb->table->Abandon();
            if (result == 0)
                copy = CopyOut(value);
        })) {
        std::free(copy);
        return call.Failed(pDb->table->Abandon(), TLIBC_ERR_BDB);
    }
    if (result != 0)
        return call.Failed(result, TLIBC_ERR_BDB_NOKEY);
    if (copy == nullptr)
        return call.OutOfMemory();
    *ppValue = copy;
    *pValueLen = static_cast<int>(value.size());
    return call.Done();
}

int TLIBCBdbCursorSetType(TARNBDB *pDb, TARNBDB_CURSOR_TYPE type) {
    Call call;
    CursorMove move;
    if (pDb == nullptr || !CursorMoveOf(type, move))
        return call.InvalidArgument();
    pDb->move = move;
    return call.Done();
}

int TLIBCBdbCursorGet(TARNBDB *pDb, int flags, void **ppKey, int *pKeyLen, void **ppValue,
                      int *pValueLen) {
    Call call;
    if (ppKey != nullptr)
        *ppKey = nullptr;
    if (pKeyLen != nullptr)
        *pKeyLen = 0;
    if (ppValue != nullptr)
        *ppValue = nullptr;
    if (pValueLen != nullptr)
        *pValueLen = 0;
    if (pDb == nullptr || flags != 1 || ppKey == nullptr || pKeyLen == nullptr ||
        ppValue == nullptr || pValueLen == nullptr) {
        return call.InvalidArgument();
    }
    std::string_view key;
    std::string_view value;
    MdbResult result = 0;
    void *keyCopy = nullptr;
    void *valueCopy = nullptr;
    if (!ReadSurvivingBusError([&] {
            result = pDb->table->Step(pDb->move, key, value);
            if (result == 0 && (!pDb->table->MayHold(key) || !pDb->table->MayHold(value)))
                result = pDb->table->Abandon();
            if (result == 0) {
                keyCopy = CopyOut(key);
                valueCopy = CopyOut(value);
            }
        })) {
        std::free(keyCopy);
        std::free(valueCopy);
        return call.Failed(pDb->table->Abandon(), TLIBC_ERR_BDB);
    }
    if (result != 0)
        return call.Failed(result, TLIBC_ERR_BDB_END);
    if (keyCopy == nullptr || valueCopy == nullptr) {
        std::free(keyCopy);
        std::free(valueCopy);
        return call.OutOfMemory();
    }
    *ppKey = keyCopy;
    *pKeyLen = static_cast<int>(key.size());
    *ppValue = valueCopy;
    *pValueLen = static_cast<int>(value.size());
    return call.Done();
}

int TLIBCBdbDiscard(TARNBDB *pDb) {
    Call call;
    if (pDb == nullptr || !Handles().Remove(pDb))
        return call.InvalidArgument();
    const std::unique_ptr<TARNBDB> handle(pDb);
    handle->table->Discard();
    return call.Done();
}

int TLIBCBdbClose(TARNBDB *pDb) {
    Call call;
    if (pDb == nullptr || !Handles().Remove(pDb))
        return call.InvalidArgument();
    const std::unique_ptr<TARNBDB> handle(pDb);
    const MdbResult result = handle->table->Close();
    return result == 0 ? call.Done() : call.Failed(result, TLIBC_ERR_BDB);
}

}  // extern "C"
