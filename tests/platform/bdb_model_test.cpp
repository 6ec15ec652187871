// The table against a std::map doing the same random work: puts of new keys, of keys beyond
// every key and of keys already there, gets, walks in both directions with puts between their
// steps, and reopening. A buffer of a few kilobytes makes runs of a few blocks and merges
// within a few dozen steps, so every path of the held-back puts is taken many times. On a
// mismatch the test names the seed and the step; the same seed repeats the same steps.
#include <lmdb.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/bdb_table.h"
#include "support/test_env.h"

namespace tarn {
namespace {

using platform::BdbTable;
using platform::CursorMove;
using platform::MdbResult;
using platform::TableAccess;

// Runs of two or three 8 KiB blocks with the values below.
constexpr std::size_t kTinyLimit = 24 << 10;
constexpr int kSteps = 20000;
constexpr int kKeySpace = 1500;

std::string Key(int id) {
    char text[32];
    std::snprintf(text, sizeof text, "%015d", id);
    return std::string(text, 16);
}

// What a step found, in one comparable text: the result and the key and value it returned.
std::string Outcome(MdbResult result, std::string_view key = {}, std::string_view value = {}) {
    if (result == MDB_NOTFOUND)
        return "not found";
    if (result != 0)
        return "failed " + std::to_string(result);
    // Values begin with the step that put them: that and the length tell them apart.
    return std::string(key.substr(0, key.find('\0'))) + " = " +
           std::string(value.substr(0, value.find(':'))) + ", " + std::to_string(value.size()) +
           " bytes";
}

class Model {
  public:
    void Put(const std::string &key, const std::string &value) { records_[key] = value; }

    std::string Get(const std::string &key) const {
        const auto found = records_.find(key);
        return found == records_.end() ? Outcome(MDB_NOTFOUND) : Outcome(0, key, found->second);
    }

    // A step moves from the key the last step returned, as the table's contract says.
    std::string Step(CursorMove move) {
        std::map<std::string, std::string>::const_iterator at = records_.end();
        if (move == CursorMove::kFirst || (move == CursorMove::kNext && !walkKey_)) {
            at = records_.begin();
        } else if (move == CursorMove::kLast || !walkKey_) {
            at = records_.empty() ? records_.end() : std::prev(records_.end());
        } else if (move == CursorMove::kNext) {
            at = records_.upper_bound(*walkKey_);
        } else {
            const auto notBefore = records_.lower_bound(*walkKey_);
            at = notBefore == records_.begin() ? records_.end() : std::prev(notBefore);
        }
        if (at == records_.end())
            return Outcome(MDB_NOTFOUND);
        walkKey_ = at->first;
        return Outcome(0, at->first, at->second);
    }

    void Reopened() { walkKey_.reset(); }

  private:
    std::map<std::string, std::string> records_;
    std::optional<std::string> walkKey_;
};

class BdbModelTest : public test::TarnTest, public testing::WithParamInterface<unsigned> {
  protected:
    std::string path = root.make("model/table.db");
    std::unique_ptr<BdbTable> table;
    Model model;
    std::mt19937 random{GetParam()};
    int nextHighId = kKeySpace;  // keys from here on lie beyond every key put so far

    MdbResult Open(TableAccess access) {
        model.Reopened();
        return BdbTable::Open(path, access, BdbTable::kInitialMapSize, table, kTinyLimit);
    }

    int Pick(int below) { return static_cast<int>(random() % static_cast<unsigned>(below)); }

    std::string NewValue(int step) {
        const auto length = static_cast<std::size_t>(Pick(240));
        std::string value = std::to_string(step) + ":";
        value.resize(std::max(value.size(), length), static_cast<char>('a' + step % 26));
        return value;
    }

    std::string TableGet(const std::string &key) {
        std::string_view value;
        const MdbResult result = table->Get(key, value);
        return Outcome(result, key, value);
    }

    std::string TableStep(CursorMove move) {
        std::string_view key;
        std::string_view value;
        const MdbResult result = table->Step(move, key, value);
        return Outcome(result, key, value);
    }

    // One random operation, the table's outcome and the model's. A walk goes on for a few
    // dozen operations once begun, puts and gets between its steps; walks and reopening are
    // rare, so that several runs form between two merges.
    std::pair<std::string, std::string> RandomOperation(int step) {
        if (walkSteps_ > 0) {
            --walkSteps_;
            if (Pick(3) == 0) {
                const CursorMove move = forward_ ? CursorMove::kNext : CursorMove::kPrevious;
                return {TableStep(move), model.Step(move)};
            }
        }
        const int choice = Pick(1000);
        if (choice < 560) {
            // Mostly among the keys so far, now and then beyond all of them.
            const std::string key = Key(choice < 500 ? Pick(kKeySpace) : nextHighId++);
            const std::string value = NewValue(step);
            model.Put(key, value);
            return {Outcome(table->Put(key, value)), Outcome(0)};
        }
        if (choice < 995) {
            // Now and then a key never put, before or among the others.
            const std::string key = Key(Pick(4) == 0 ? -Pick(50) - 1 : Pick(nextHighId));
            return {TableGet(key), model.Get(key)};
        }
        if (choice < 999) {
            // From an end, or on from where the last walk stopped.
            static constexpr CursorMove kMoves[] = {CursorMove::kFirst, CursorMove::kLast,
                                                    CursorMove::kNext, CursorMove::kPrevious};
            const CursorMove move = kMoves[Pick(4)];
            forward_ = move == CursorMove::kFirst || move == CursorMove::kNext;
            walkSteps_ = Pick(60);
            return {TableStep(move), model.Step(move)};
        }
        const MdbResult closed = table->Close();
        const MdbResult opened = Open(TableAccess::kWrite);
        return {Outcome(closed) + ", " + Outcome(opened), Outcome(0) + ", " + Outcome(0)};
    }

    int walkSteps_ = 0;  // operations left in the walk under way
    bool forward_ = true;

    // The table as a read-only handle finds in it, walked from the end to the front.
    void ExpectReadOnlyWalkMatches() {
        ASSERT_EQ(table->Close(), 0);
        ASSERT_EQ(Open(TableAccess::kRead), 0);
        for (;;) {
            const std::string expected = model.Step(CursorMove::kPrevious);
            ASSERT_EQ(TableStep(CursorMove::kPrevious), expected) << "seed " << GetParam();
            if (expected == Outcome(MDB_NOTFOUND))
                break;
        }
    }
};

TEST_P(BdbModelTest, RandomOperationsMatchAMap) {
    ASSERT_EQ(Open(TableAccess::kWriteCreate), 0);
    for (int step = 0; step < kSteps; ++step) {
        const auto [found, expected] = RandomOperation(step);
        if (found != expected) {
            FAIL() << "seed " << GetParam() << ", step " << step << ": table " << found
                   << ", model " << expected;
        }
    }
    ExpectReadOnlyWalkMatches();
}

INSTANTIATE_TEST_SUITE_P(Seeds, BdbModelTest, testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace tarn
