// Names in the tool's text output: one entry per line whatever bytes a name holds, as ls -b.
#include "text/name_escape.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapeNameTest, WritesNamesAsLsDashB) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a b", "a\\ b"},
        {"new\nline", "new\\nline"},
        {"tab\there", "tab\\there"},
        {"back\\slash", "back\\\\slash"},
        {"q'\"", "q'\""},
        {"</script>", "</script>"},
        {std::string("\x01\x7f", 2), "\\001\\177"},
        {"\xff\xfe", "\\377\\376"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},       // valid UTF-8 stays
        {"\xc3", "\\303"},                    // cut sequence
        {"\xc0\xaf", "\\300\\257"},           // overlong "/"
        {"\xed\xa0\x80", "\\355\\240\\200"},  // surrogate
        {"\xc2\x85", "\\302\\205"},           // C1 control (NEL)
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto &test : cases)
        EXPECT_EQ(tarn::tool::EscapeName(test.name), test.shown) << test.shown;
}

}  // namespace
