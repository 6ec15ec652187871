#include <string>

#include <gtest/gtest.h>
#include <tarnreport/tables.h>

namespace {

// The text is written in the place of what the out text held, whatever its length was.
TEST(IdListCodecTest, TextReplacesWhatTheOutTextHeld) {
    const struct {
        IdList ids;
        const char *before;
        const char *text;
    } cases[] = {
        {{27, 31}, "a much longer text left from an earlier record", "27,31"},
        {{4294967295u, 0}, "9", "4294967295,0"},
        {{}, "41,17,3", ""},
    };
    for (const auto &c : cases) {
        std::string out = c.before;
        ASSERT_TRUE((Parsor<unsigned long, IdList>::genString(nullptr, 0, c.ids, out)));
        EXPECT_EQ(out, c.text) << c.before;
    }
}

}  // namespace
