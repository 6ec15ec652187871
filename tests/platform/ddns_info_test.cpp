/*
 * Runs the built tarnddnsinfo program as a child process and checks what it prints and how it
 * exits. A test prepares the configuration under the test root, and Run then starts the tool with
 * one argument and returns its output and exit status as a pair.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <tarn/tlibc.h>

#include "support/test_env.h"

namespace tarn {
namespace {

class DdnsInfoTest : public test::TarnTest {
  protected:
    // Built beside the tests; ctest names the build folder.
    std::string tool() const {
        const char *buildDir = std::getenv("TARN_BUILD_DIR");
        return std::string(buildDir != nullptr ? buildDir : ".") + "/tarnddnsinfo";
    }

    // The tool's output and exit status.
    std::pair<std::string, int> Run(const char *argument) const {
        FILE *out = TLIBCPopen(tool().c_str(), "r", "tarnddnsinfo", argument, nullptr);
        // Not an ASSERT, which can only be used in a function returning void; hence the separate
        // return.
        EXPECT_NE(out, nullptr);
        if (out == nullptr)
            return {std::string(), -1};
        std::string text;
        char buffer[256];
        // Reads to the end of the output before closing, since TLIBCPclose waits for the tool and
        // yields its status.
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, got);
        return {text, TLIBCPclose(out)};
    }
};

TEST_F(DdnsInfoTest, PrintsConfiguredNamesSeparatedBySingleSpaces) {
    // Leading, doubled and trailing blanks and a tab, all of which must shrink to single spaces
    // between names.
    test::WriteFile(root.make("etc/tarn/ddns.conf"),
                    "hostnames=\"  nas.example.com \tbackup.example.org \"\n");
    EXPECT_EQ(Run("--get-hostname"),
              std::make_pair(std::string("nas.example.com backup.example.org\n"), 0));
}

TEST_F(DdnsInfoTest, PrintsAnEmptyLineWithoutNamesAndRefusesOtherArguments) {
    // No configuration was written, and that is still a success.
    EXPECT_EQ(Run("--get-hostname"), std::make_pair(std::string("\n"), 0));
    EXPECT_EQ(Run("--help").second, 2);
}

}  // namespace
}  // namespace tarn
