// Failing table files on demand, for tests of the paths where a table write or close fails.
//
// A test program that includes this header defines TLIBCBdbOpen, TLIBCBdbSet and TLIBCBdbClose
// itself; a definition in the program takes the place of the platform library's, and these
// forward to the platform's own, except that the writes to, or the close of, a table file named
// by a TableFault fail as the platform reports failures. Include it in one source file only.
#ifndef TARN_TESTS_SCAN_TABLE_FAULTS_H
#define TARN_TESTS_SCAN_TABLE_FAULTS_H

#include <dlfcn.h>

#include <map>
#include <string>
#include <utility>

#include <tarn/bdb.h>

namespace tarn::test {

enum class TableFaultKind { kWrite, kClose };

struct TableFaultState {
    std::map<TARNBDB *, std::string> fileNames;  // open handles and their table file names
    std::map<std::string, TableFaultKind> faults;

    static TableFaultState &get() {
        static TableFaultState state;
        return state;
    }

    bool fails(TARNBDB *db, TableFaultKind kind) const {
        const auto name = fileNames.find(db);
        if (name == fileNames.end())
            return false;
        const auto fault = faults.find(name->second);
        return fault != faults.end() && fault->second == kind;
    }
};

// While it lives, the named table file ("share.db") fails in the given way.
class TableFault {
  public:
    TableFault(std::string fileName, TableFaultKind kind) : fileName_(std::move(fileName)) {
        TableFaultState::get().faults[fileName_] = kind;
    }
    ~TableFault() { TableFaultState::get().faults.erase(fileName_); }
    TableFault(const TableFault &) = delete;
    TableFault &operator=(const TableFault &) = delete;

  private:
    std::string fileName_;
};

template <typename Function>
Function PlatformFunction(const char *name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace tarn::test

extern "C" {

TARNBDB *TLIBCBdbOpen(const char *szPath, int flags, int mode) {
    using Open = TARNBDB *(*)(const char *, int, int);
    static const Open open = tarn::test::PlatformFunction<Open>("TLIBCBdbOpen");
    TARNBDB *db = open(szPath, flags, mode);
    if (db != nullptr) {
        const std::string path = szPath;
        tarn::test::TableFaultState::get().fileNames[db] = path.substr(path.rfind('/') + 1);
    }
    return db;
}

int TLIBCBdbSet(TARNBDB *pDb, const void *pKey, int keyLen, const void *pValue, int valueLen) {
    using Set = int (*)(TARNBDB *, const void *, int, const void *, int);
    static const Set set = tarn::test::PlatformFunction<Set>("TLIBCBdbSet");
    if (tarn::test::TableFaultState::get().fails(pDb, tarn::test::TableFaultKind::kWrite)) {
        TLIBCErrSetEx(TLIBC_ERR_BDB, __FILE__, __LINE__);
        return -1;
    }
    return set(pDb, pKey, keyLen, pValue, valueLen);
}

// Like the platform's, a failing close still releases the handle.
int TLIBCBdbClose(TARNBDB *pDb) {
    using Close = int (*)(TARNBDB *);
    static const Close close = tarn::test::PlatformFunction<Close>("TLIBCBdbClose");
    auto &state = tarn::test::TableFaultState::get();
    const bool fails = state.fails(pDb, tarn::test::TableFaultKind::kClose);
    state.fileNames.erase(pDb);
    const int result = close(pDb);
    if (!fails)
        return result;
    TLIBCErrSetEx(TLIBC_ERR_BDB, __FILE__, __LINE__);
    return -1;
}

}  // extern "C"

#endif
