// The held-back buffer writes its pairs in the table's key order however they were put:
// ascending streaks are merged, anything else is sorted.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/bdb_key_hash.h"
#include "core/bdb_write_buffer.h"

namespace tarn {
namespace {

using platform::BdbWriteBuffer;
using platform::KeyHash;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The table writes its buffer out at this size; these tests put less.
constexpr std::size_t kLimitBytes = std::size_t{8} << 20;

Pairs Drained(const Pairs &put) {
    BdbWriteBuffer buffer(kLimitBytes);
    for (const auto &[key, value] : put)
        buffer.Put(key, value, KeyHash(key));
    Pairs drained;
    EXPECT_EQ(buffer.Drain([&](std::string_view key, std::string_view value, std::uint64_t) {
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
        {"a key put again", {{Key(1), "old"}, {Key(2), "b"}, {Key(1), "new"}}},
        {"a key put twice in a row", {{Key(1), "a"}, {Key(2), "old"}, {Key(2), "new"}}},
        {"a key in three streaks",
         {{Key(5), "1"}, {Key(1), "x"}, {Key(5), "2"}, {Key(0), "y"}, {Key(5), "3"}}},
        {"shuffled", shuffled},
        {"long keys", longKeys},
        {"empty", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The newest value of each key, in key order.
        std::map<std::string, std::string> newest;
        for (const auto &[key, value] : c.put)
            newest[key] = value;
        const Pairs expected(newest.begin(), newest.end());
        EXPECT_EQ(Drained(c.put), expected);
    }
}

// A buffer filled again after Clear reuses its room; values larger than its pieces of room,
// before and after, come back whole.
TEST(BdbWriteBufferTest, KeepsValuesWholeWhenFilledAgain) {
    BdbWriteBuffer buffer(kLimitBytes);
    const std::string large(3u << 20, 'L');
    const auto fill = [&buffer, &large](char small) {
        for (unsigned number = 0; number < 50000; ++number) {
            const std::string key = Key(number);
            const std::string value = number == 777 ? large : std::string(40, small);
            buffer.Put(key, value, KeyHash(key));
        }
    };
    const auto expectValues = [&buffer, &large](char small) {
        unsigned number = 0;
        ASSERT_EQ(buffer.Drain([&](std::string_view key, std::string_view value, std::uint64_t) {
            EXPECT_EQ(key, Key(number));
            EXPECT_EQ(value, number == 777 ? large : std::string(40, small));
            ++number;
            return 0;
        }),
                  0);
        EXPECT_EQ(number, 50000u);
    };
    fill('a');
    expectValues('a');
    buffer.Clear();
    fill('b');
    expectValues('b');
}

// Searches find the newest value of every key, whether they bisect the streaks (the first
// ones) or use the index (those after): keys put again within a streak and in later ones,
// keys between and beyond the buffered ones.
TEST(BdbWriteBufferTest, SearchesFindTheNewestValueBeforeAndAfterTheIndex) {
    BdbWriteBuffer buffer(kLimitBytes);
    std::map<std::string, std::string> newest;
    std::mt19937 random(11);
    for (unsigned streak = 0; streak < 6; ++streak) {
        for (unsigned number = 0; number < 2000; number += 1 + random() % 3) {
            const std::string key = Key(2 * number);
            const std::string value = std::to_string(streak) + "/" + std::to_string(number);
            buffer.Put(key, value, KeyHash(key));
            newest[key] = value;
            if (random() % 7 == 0) {
                buffer.Put(key, value + "+", KeyHash(key));
                newest[key] = value + "+";
            }
        }
    }
    // Twice over every key, odd ones never put, then one beyond the last.
    for (int round = 0; round < 2; ++round) {
        for (unsigned number = 0; number <= 4001; ++number) {
            const std::string key = Key(number);
            std::string_view value;
            const bool found = buffer.Find(key, KeyHash(key), value);
            const auto expected = newest.find(key);
            ASSERT_EQ(found, expected != newest.end()) << key;
            if (found) {
                ASSERT_EQ(value, expected->second) << key;
            }
        }
    }
}

// Puts of buffered keys before, between and after searches: a search and the drain both see
// the newest value of every key.
TEST(BdbWriteBufferTest, APutOfABufferedKeyReplacesItsValue) {
    BdbWriteBuffer buffer(kLimitBytes);
    const auto put = [&buffer](const std::string &key, std::string_view value) {
        buffer.Put(key, value, KeyHash(key));
    };
    const auto find = [&buffer](const std::string &key) {
        std::string_view value;
        return buffer.Find(key, KeyHash(key), value) ? std::string(value) : "(none)";
    };
    for (unsigned number = 0; number < 3000; ++number)
        put(Key(number), "first");
    put(Key(7), "second");
    EXPECT_EQ(find(Key(7)), "second");
    EXPECT_EQ(find(Key(8)), "first");
    EXPECT_EQ(find(Key(3000)), "(none)");
    // More pairs than the index had room for, some of them keys it holds.
    for (unsigned number = 0; number < 3000; number += 2)
        put(Key(number), "third");
    put(Key(7), "fourth");
    EXPECT_EQ(find(Key(7)), "fourth");
    EXPECT_EQ(find(Key(8)), "third");
    EXPECT_EQ(find(Key(9)), "first");

    Pairs drained;
    ASSERT_EQ(buffer.Drain([&](std::string_view key, std::string_view value, std::uint64_t) {
        drained.emplace_back(key, value);
        return 0;
    }),
              0);
    ASSERT_EQ(drained.size(), 3000u);
    EXPECT_EQ(drained[7].second, "fourth");
    EXPECT_EQ(drained[8].second, "third");
    EXPECT_EQ(drained[9].second, "first");
}

}  // namespace
}  // namespace tarn
