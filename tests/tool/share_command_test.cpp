// tarnreport share add | list | remove over the share registry.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

class ShareCommandTest : public TarnTest {
  protected:
    // Creates missing parent folders as well and returns the full path, ready to be passed as
    // PATH.
    std::string Folder(const std::string &relative) {
        const std::string path = root.path() + "/" + relative;
        fs::create_directories(path);
        return path;
    }
    // Returns the output even when the command failed, so the caller's comparison then fails too
    // and shows what was printed.
    std::string List() {
        const ToolResult list = RunTool({"share", "list"});
        EXPECT_EQ(list.status, 0) << list.err;
        return list.out;
    }
};

// Shares are listed in the order they were added, names and paths escaped, the paths
// absolute and without symbolic links.
TEST_F(ShareCommandTest, AddedSharesAreListed) {
    const std::string photos = Folder("data/photos");
    // The string holds a real tab followed by "here"; the list must show it as a backslash and a
    // t.
    const std::string odd = Folder("data/tab\there");
    fs::create_symlink(photos, root.path() + "/link");
    // Registered through the link, so the listing below can show that the link's target was
    // stored.
    ASSERT_EQ(RunTool({"share", "add", "photos", root.path() + "/link"}).status, 0);
    const ToolResult add = RunTool({"share", "add", "my share\t\xff", odd});
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "");
    EXPECT_EQ(List(), "reports          " + root.path() + "/reports\n" + "photos           " +
                          photos + "\n" + "my\\ share\\t\\377  " + root.path() +
                          "/data/tab\\there\n");
}

TEST_F(ShareCommandTest, RemovedShareIsGone) {
    ASSERT_EQ(RunTool({"share", "add", "photos", Folder("data/photos")}).status, 0);
    const ToolResult remove = RunTool({"share", "remove", "photos"});
    EXPECT_EQ(remove.status, 0) << remove.err;
    // The column shrinks with the names: reports is now the widest with 7 characters, so two
    // spaces follow it.
    EXPECT_EQ(List(), "reports  " + root.path() + "/reports\n");
    // Removing a share takes it off the list and leaves its folder on disk.
    EXPECT_TRUE(fs::is_directory(root.path() + "/data/photos"));
}

TEST_F(ShareCommandTest, RefusedChanges) {
    ASSERT_EQ(RunTool({"share", "add", "photos", Folder("data/photos")}).status, 0);
    const std::string file = WriteFile(root.path() + "/data/file.txt", "x");
    const std::string broken = Folder("data/line\nbreak");
    // Taken after photos was added, so the check at the end would notice both a lost share and an
    // added one.
    const std::string listed = List();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Standard error is compared as a whole, including the hint on the help option that follows
    // errors in the arguments. Exit status 2 stands for a request that is wrong in itself;
    // removing reports gives 1, since the share exists but is in use as the report location.
    const Case cases[] = {
        {{"share", "add", "music", root.path() + "/data/missing"},
         2,
         "tarnreport share add: PATH " + root.path() +
             "/data/missing: No such file or directory\n"},
        {{"share", "add", "music", file},
         2,
         "tarnreport share add: PATH " + file + ": not a folder\n"},
        {{"share", "add", "music", broken},
         2,
         "tarnreport share add: PATH " + root.path() +
             "/data/line\\nbreak: a path with a line break cannot be registered\n"},
        {{"share", "add", "photos", root.path()},
         2,
         "tarnreport share add: share photos exists already (path " + root.path() +
             "/data/photos); remove it first\n"},
        {{"share", "add", "a/b", root.path()},
         2,
         "tarnreport: NAME: 'a/b' holds '/'\n'tarnreport share add --help' lists the options.\n"},
        {{"share", "add", "[x]", root.path()},
         2,
         "tarnreport: NAME: '[x]' holds '['\n'tarnreport share add --help' lists the "
         "options.\n"},
        {{"share", "add", " x", root.path()},
         2,
         "tarnreport: NAME: ' x' begins or ends with white space\n'tarnreport share add --help' "
         "lists the options.\n"},
        {{"share", "add", "", root.path()},
         2,
         "tarnreport: NAME: the name is empty\n'tarnreport share add --help' lists the "
         "options.\n"},
        {{"share", "add", "x"},
         2,
         "tarnreport: PATH is required\n'tarnreport share add --help' lists the options.\n"},
        {{"share", "remove", "music"},
         2,
         "tarnreport share remove: no share music ('tarnreport share list' lists them)\n"},
        {{"share", "remove", "reports"},
         1,
         "tarnreport share remove: share reports holds the report location (report_location "
         "in " +
             root.path() + "/usr/tarn/etc/tarnreport.conf); set another one first\n"},
        {{"share"},
         2,
         "tarnreport: 'share' needs one of: add list remove\n'tarnreport share --help' lists the "
         "options.\n"},
    };
    for (const Case &test : cases) {
        const ToolResult result = RunTool(test.args);
        EXPECT_EQ(result.status, test.status) << test.args.back();
        EXPECT_EQ(result.err, test.err);
        EXPECT_EQ(result.out, "");
    }
    // Checked once after all the cases, so a difference does not tell which command caused it.
    EXPECT_EQ(List(), listed);
}

TEST_F(ShareCommandTest, Help) {
    for (const char *command : {"add", "list", "remove"}) {
        const ToolResult help = RunTool({"share", command, "--help"});
        EXPECT_EQ(help.status, 0);
        // The newline in front requires the usage to begin a line of its own, after at least one
        // line of other text.
        EXPECT_NE(help.out.find(std::string("\nUsage: tarnreport share ") + command),
                  std::string::npos)
            << help.out;
    }
}

}  // namespace
