// The held-back buffer writes its pairs in the table's key order however they were put:
// ascending streaks are merged, anything else is sorted.
#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/bdb_write_buffer.h"

namespace tarn {
namespace {

using platform::BdbWriteBuffer;
using platform::KeyHash;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs Drained(const Pairs &put) {
    BdbWriteBuffer buffer;
    for (const auto &[key, value] : put)
        buffer.Put(key, KeyHash(key), value);
    Pairs drained;
    EXPECT_EQ(buffer.Drain([&](std::string_view key, std::string_view value) {
        drained.emplace_back(key, value);
        return 0;
    }),
              0);
    return drained;
}

std::string Key(unsigned number) {
    return std::to_string(1000000 + number);
}

Pairs Descending(unsigned count) {
    Pairs put;
    for (unsigned at = count; at-- > 0;)
        put.emplace_back(Key(at), "d");
    return put;
}

// Keys in `streaks` ascending batches of `length`, the batches' keys interleaved.
Pairs Streaks(unsigned streaks, unsigned length) {
    Pairs put;
    for (unsigned streak = 0; streak < streaks; ++streak) {
        for (unsigned at = 0; at < length; ++at)
            put.emplace_back(Key(at * streaks + streak), std::to_string(streak));
    }
    return put;
}

TEST(BdbWriteBufferTest, DrainsInKeyOrderWhateverThePutOrder) {
    Pairs shuffled = Streaks(1, 3000);
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(5));
    // Keys equal in their first sixteen bytes differ after them, or by length; bytes above
    // 0x7F sort after the others, as unsigned.
    const std::string prefix(16, 'k');
    const Pairs longKeys = {{prefix + "b", "1"},       {prefix, "2"},        {prefix + "a", "3"},
                            {prefix + "\x80", "4"},    {prefix + "ab", "5"}, {"k", "6"},
                            {std::string("\xff"), "7"}};
    const struct {
        const char *name;
        Pairs put;
    } cases[] = {
        {"ascending", Streaks(1, 500)},
        {"two streaks", Streaks(2, 700)},
        {"seven streaks", Streaks(7, 300)},
        {"descending, merged", Descending(200)},
        {"descending, sorted", Descending(400)},
        {"shuffled", shuffled},
        {"long keys", longKeys},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Pairs expected = c.put;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Drained(c.put), expected);
    }
}

TEST(BdbWriteBufferTest, APutOfABufferedKeyReplacesItsValue) {
    Pairs put = Streaks(3, 100);
    put.emplace_back(Key(7), "new");
    put.emplace_back(Key(0), "newest");
    const Pairs drained = Drained(put);
    ASSERT_EQ(drained.size(), 300u);
    EXPECT_EQ(drained[0], std::make_pair(Key(0), std::string("newest")));
    EXPECT_EQ(drained[7], std::make_pair(Key(7), std::string("new")));
}

}  // namespace
}  // namespace tarn
