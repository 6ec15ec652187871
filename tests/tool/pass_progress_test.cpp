// The duplicate passes' progress line shows what the library's progress hook tells, as the
// passes go: the library runs real passes over a collected tree, and the line is read at each
// call of the hook, as the progress line's thread would read it meanwhile.
#include "run/pass_progress.h"

#include <filesystem>
#include <string>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/filetypes.h>
#include <tarnreport/options.h>

#include "collect/collector.h"
#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::TarnTest;
using tarn::test::WriteFile;
using tarn::tool::Collector;
using tarn::tool::PassProgress;

// The lines shown while the passes ran: the real hook, then the line it leads to.
struct LineWatch {
    PassProgress *passes = nullptr;
    std::vector<std::string> lines;

    static void Receive(const TARN_PROGRESS *progress, void *context) {
        auto *watch = static_cast<LineWatch *>(context);
        PassProgress::Receive(progress, watch->passes);
        watch->lines.push_back(watch->passes->Line());
    }
};

bool Has(const std::vector<std::string> &lines, const std::string &line) {
    for (const std::string &shown : lines) {
        if (shown.rfind(line, 0) == 0)
            return true;
    }
    return false;
}

TEST(PassProgressTest, TheLineMovesWithTheHook) {
    const tarn::test::TempRoot root;
    const std::string tree = root.path() + "/tree";
    const std::string database = root.path() + "/db";
    fs::create_directories(database);
    // Three pairs; the largest, of 4 MiB files, takes the longest to compare.
    WriteFile(tree + "/a/big.bin", std::string(4 << 20, 'b'));
    WriteFile(tree + "/b/big.bin", std::string(4 << 20, 'b'));
    for (const char *name : {"one.txt", "two.txt"}) {
        WriteFile(tree + "/a/" + name, std::string(1000, name[0]));
        WriteFile(tree + "/b/" + name, std::string(1000, name[0]));
    }
    TLIBC_SZHASH *fileTypes = TLIBCSzHashAlloc(512);
    TLIBC_SZHASH *profile = TLIBCSzHashAlloc(16);
    ASSERT_EQ(TarnDarInitFileTypeHash(&fileTypes), 0);
    ASSERT_EQ(DBInit(profile, TARNBDB_OPEN_CREATE, database.c_str()), 0);
    SetDupFinder(1);
    ASSERT_EQ(SetClassifier(profile), 0);
    {
        Collector collector(fileTypes);
        ASSERT_TRUE(collector.CollectShare("share", tree));
    }
    PassProgress passes;
    EXPECT_EQ(passes.Line(), "duplicates: starting");
    LineWatch watch{&passes, {}};
    TarnDarSetProgressHook(&LineWatch::Receive, &watch);
    EXPECT_EQ(FindDuplicate(profile, 0), 0);
    EXPECT_EQ(FindDuplicate(profile, 1), 0);
    TarnDarSetProgressHook(nullptr, nullptr);
    EXPECT_EQ(DBClose(), 0);
    TLIBCSzHashFree(fileTypes);
    TLIBCSzHashFree(profile);
    EXPECT_TRUE(Has(watch.lines, "duplicates, ranking the candidates: ")) << watch.lines.size();
    for (const char *pass : {"comparing samples", "comparing whole contents"}) {
        SCOPED_TRACE(pass);
        const std::string prefix = std::string("duplicates, ") + pass + ": ";
        EXPECT_TRUE(Has(watch.lines, prefix + "0 of 6 files, 0 B of 8.0 MiB"));
        EXPECT_TRUE(Has(watch.lines, prefix + "2 of 6 files, 8.0 MiB of 8.0 MiB"));
        EXPECT_TRUE(Has(watch.lines, prefix + "6 of 6 files, 8.0 MiB of 8.0 MiB"));
    }
}

}  // namespace
