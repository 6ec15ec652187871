// Direct access to a table file for the scan store tests: records as the platform stores
// them, and a file size limit that makes the platform's next commit fail.
#ifndef TARN_TESTS_SCAN_RAW_TABLE_H
#define TARN_TESTS_SCAN_RAW_TABLE_H

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <tarn/bdb.h>

namespace tarn::test {

// Stores key and value texts with their NUL, as the table layer does.
inline void RawSet(TARNBDB *db, const std::string &key, const std::string &value) {
    ASSERT_EQ(TLIBCBdbSet(db, key.c_str(), static_cast<int>(key.size() + 1), value.c_str(),
                          static_cast<int>(value.size() + 1)),
              0);
}

// The stored bytes under the key text (its NUL counted), "<missing>" when there are none.
inline std::string RawGet(TARNBDB *db, const std::string &key) {
    void *value = nullptr;
    int length = 0;
    if (TLIBCBdbGet(db, key.c_str(), static_cast<int>(key.size() + 1), &value, &length) != 0) {
        return "<missing>";
    }
    std::string bytes(static_cast<const char *>(value), static_cast<std::size_t>(length));
    std::free(value);
    return bytes;
}

// While it lives, files cannot grow past the limit: writes beyond it fail with EFBIG instead
// of raising SIGXFSZ. A writable table then fails its next commit (every 10000 puts of keys
// beyond every stored key, and at close), after which the platform refuses every operation on
// that handle.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  private:
    rlimit previous_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

// Puts enough records under a file size limit that the table's commit fails. The keys
// ascend, so that the table writes them at once instead of holding them back.
inline void FailNextCommit(TARNBDB *db) {
    FileSizeLimit limit(16 * 1024);
    for (int i = 0; i < TLIBC_BDB_COMMIT_EVERY; ++i) {
        char key[32];
        std::snprintf(key, sizeof key, "filler%05d", i);
        if (TLIBCBdbSet(db, key, static_cast<int>(std::strlen(key) + 1), "x", 2) != 0)
            return;
    }
    ADD_FAILURE() << "the commit did not fail";
}

}  // namespace tarn::test

#endif
