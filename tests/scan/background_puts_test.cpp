// Puts on a thread of their own: every pair lands, in order, across many batches; a put that
// fails is reported with its cause, and nothing after it is put.
#include "scan/background_puts.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include <tarn/bdb.h>
#include <tarn/tlibc.h>

#include "support/test_env.h"

namespace tarn::test {
namespace {

using tarn::scan::BackgroundPuts;

constexpr int kCreate = 0x42;

std::string Key(int i) {
    std::string text = std::to_string(i);
    return std::string(15 - text.size(), '0') + text;
}

class BackgroundPutsTest : public TarnTest {
  protected:
    std::string path = root.path() + "/t.db";
};

TEST_F(BackgroundPutsTest, EveryPairLandsInOrderAcrossBatches) {
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), kCreate, 0);
    ASSERT_NE(db, nullptr);
    const int count = 3 * static_cast<int>(BackgroundPuts::kBatchRecords) + 7;
    {
        BackgroundPuts puts(db);
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(puts.Add(Key(i), {"{\"", std::to_string(i), "\"}"}));
        EXPECT_TRUE(puts.Settle());
        EXPECT_TRUE(puts.Settle());  // nothing more to wait for
        // Queued after a settle, and put by the destructor.
        ASSERT_TRUE(puts.Add(Key(count), {"last"}));
    }
    ASSERT_EQ(TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_FIRST), 0);
    for (int i = 0; i <= count; ++i) {
        void *key = nullptr;
        void *value = nullptr;
        int keyLength = 0;
        int valueLength = 0;
        ASSERT_EQ(TLIBCBdbCursorGet(db, 1, &key, &keyLength, &value, &valueLength), 0) << i;
        EXPECT_EQ(std::string(static_cast<char *>(key), keyLength), Key(i) + '\0');
        EXPECT_EQ(std::string(static_cast<char *>(value), valueLength),
                  (i == count ? std::string("last") : "{\"" + std::to_string(i) + "\"}") + '\0');
        std::free(key);
        std::free(value);
        ASSERT_EQ(TLIBCBdbCursorSetType(db, TARNBDB_CURSOR_NEXT), 0);
    }
    EXPECT_EQ(TLIBCBdbClose(db), 0);
}

// A table opened to be read refuses every put: the first one is reported, with the system's
// error, and the pairs queued after it are not put.
TEST_F(BackgroundPutsTest, AFailedPutIsReportedAndStopsThePuts) {
    TARNBDB *created = TLIBCBdbOpen(path.c_str(), kCreate, 0);
    ASSERT_NE(created, nullptr);
    ASSERT_EQ(TLIBCBdbClose(created), 0);
    TARNBDB *db = TLIBCBdbOpen(path.c_str(), TARNBDB_OPEN_READ, 0);
    ASSERT_NE(db, nullptr);
    BackgroundPuts puts(db);
    int queued = 0;
    while (queued < 10 * static_cast<int>(BackgroundPuts::kBatchRecords) &&
           puts.Add(Key(queued), {"v"}))
        ++queued;
    // The feeder learns of the failure at a hand-over at the latest two batches on.
    EXPECT_LT(queued, 4 * static_cast<int>(BackgroundPuts::kBatchRecords));
    EXPECT_FALSE(puts.Add(Key(queued), {"v"}));
    EXPECT_FALSE(puts.Settle());
    EXPECT_EQ(puts.Failure().error, EACCES);
    EXPECT_EQ(puts.Failure().platformCode, TLIBC_ERR_BDB);
    EXPECT_EQ(puts.Failure().key, Key(0));
    EXPECT_EQ(puts.Failure().value, "v");
    EXPECT_EQ(TLIBCBdbClose(db), 0);
}

}  // namespace
}  // namespace tarn::test
