// A finished run damaged after its end, file by file (a flipped byte at several places, a cut, a
// zeroed page), read back by the built program: every reader refuses a changed run with the
// damaged file's name and exit 1, and reads a run whose bytes did not change as before. Each case
// damages a copy of the run.
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <json/json.h>

#include "support/test_env.h"
#include "tool_process.h"

namespace {

namespace fs = std::filesystem;
using tarn::test::ReadFile;
using tarn::test::RunTool;
using tarn::test::TarnTest;
using tarn::test::ToolResult;
using tarn::test::WriteFile;

// This has the date-and-time form of a run folder's name. The copy stands beside the real run
// under it, and the tool prints it back in its messages, which is why Refusal and the note about
// old runs are built from it.
constexpr const char *kCopyName = "2000-01-01_00-00-00";

// Gives the message without the "tarnreport show: " or "tarnreport export: " in front, since that
// part differs by command. The show and export checks compare the whole error output with it,
// while diff and dedupe are searched for it.
std::string Refusal(const std::string &file) {
    return std::string("run ") + kCopyName + " is damaged: " + file +
           " does not match its manifest";
}

// One way of damaging a file: its bytes before, its bytes after.
struct Damage {
    std::string name;
    // A plain function pointer, so the entries of kDamages must be lambdas without captures. The
    // function gets the original bytes and returns new ones; for some files these are equal to the
    // original.
    std::string (*apply)(const std::string &bytes);
};

// A position past the end falls on the last byte: in a file of 100 bytes, 8892 becomes 99, and
// Flip(b, b.size()) is the way to reach the last byte. XOR with 0xFF inverts all eight bits, so
// the byte at that place always changes.
std::string Flip(const std::string &bytes, size_t at) {
    std::string damaged = bytes;
    // Without this check size() - 1 would wrap round on an empty file and the index would lie
    // outside the string.
    if (!damaged.empty())
        damaged[std::min(at, damaged.size() - 1)] ^= static_cast<char>(0xFF);
    return damaged;
}

// The offsets count in pages of 4096 bytes: 8192 + 700 lies in the third. Small files may get the
// same bytes from several entries, or come back unchanged from one, which the test tells apart by
// comparing bytes and not by the entry's name.
const Damage kDamages[] = {
    {"a flipped first byte", [](const std::string &b) { return Flip(b, 0); }},
    {"a flipped byte in the first page", [](const std::string &b) { return Flip(b, 137); }},
    {"a flipped byte in the third page", [](const std::string &b) { return Flip(b, 8192 + 700); }},
    {"a flipped byte in the middle", [](const std::string &b) { return Flip(b, b.size() / 2); }},
    {"a flipped last byte", [](const std::string &b) { return Flip(b, b.size()); }},
    {"a cut to half", [](const std::string &b) { return b.substr(0, b.size() / 2); }},
    {"a cut of the last byte",
     [](const std::string &b) { return b.substr(0, b.empty() ? 0 : b.size() - 1); }},
    {"a cut to nothing", [](const std::string &) { return std::string(); }},
    {"a zeroed third page",
     [](const std::string &b) {
         std::string damaged = b;
         // Both ends are held to the size. A file of 10000 bytes has 8192 to 10000 zeroed; one of
         // 5000 gets the empty range 5000 to 5000 and stays as it was.
         const size_t start = std::min<size_t>(8192, damaged.size());
         std::fill(
             damaged.begin() + static_cast<std::ptrdiff_t>(start),
             damaged.begin() + static_cast<std::ptrdiff_t>(std::min(damaged.size(), start + 4096)),
             '\0');
         return damaged;
     }},
    {"a zeroed first page",
     [](const std::string &b) {
         std::string damaged = b;
         // A file shorter than a page is zeroed whole, as the end is the smaller of 4096 and its
         // size.
         std::fill(damaged.begin(),
                   damaged.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(4096, b.size())),
                   '\0');
         return damaged;
     }},
};

// SetUp makes one finished run and keeps what show prints of an undamaged copy. The tests then
// damage the copy and leave the run itself alone, so CopyRun can start again from good bytes at
// any time.
class DamagedRunTest : public TarnTest {
  protected:
    void SetUp() override {
        ::umask(022);
        const std::string tree = root.path() + "/tree/share";
        // Folders at several depths, copies of one content in three places, owners apart.
        const std::string same(6000, 'd');
        // One content of 6000 bytes under three names gives the single duplicate group of three
        // files that is asserted at the end of SetUp.
        for (const char *copy : {"/a/one.bin", "/b/c/two.bin", "/d/three.bin"})
            WriteFile(tree + copy, same);
        WriteFile(tree + "/a/small.txt", "small");
        WriteFile(tree + "/b/notes.txt", std::string(1200, 'n'));
        WriteFile(tree + "/b/c/photo.jpg", std::string(30000, 'p'));
        WriteFile(tree + "/d/e/f/deep.log", std::string(700, 'l'));
        // Giving files away needs root rights. With the user who runs the test, 1234 and 4321 make
        // the three owners asserted below.
        ASSERT_EQ(::chown((tree + "/b/notes.txt").c_str(), 1234, 1234), 0);
        ASSERT_EQ(::chown((tree + "/d/e/f/deep.log").c_str(), 4321, 4321), 0);
        const struct timeval times[2] = {{1700000000, 0}, {1700000000, 0}};
        for (const char *copy : {"/a/one.bin", "/b/c/two.bin", "/d/three.bin"})
            ASSERT_EQ(::utimes((tree + copy).c_str(), times), 0);
        // The last line scan prints is the path of a file in the run's folder, so its parent is
        // the run.
        const ToolResult scan = RunTool({"scan", "--any-name", tree});
        ASSERT_EQ(scan.status, 0) << scan.err;
        run = fs::path(scan.LastLine()).parent_path().string();
        copy = fs::path(run).parent_path().string() + "/" + kCopyName;
        CopyRun();
        // Taken from the copy and not from the run, so that a difference in the folder's name
        // alone cannot upset the later comparisons of output.
        original = Show(copy);
        ASSERT_EQ(original.status, 0) << original.err;
        Json::Value shown;
        ASSERT_TRUE(Json::Reader().parse(original.out, shown)) << original.out;
        // These checks make sure that the run holds duplicates and owners; with empty tables the
        // damage tests would prove little.
        ASSERT_EQ(shown["duplicates"]["groups"].asUInt(), 1u) << original.out;
        ASSERT_EQ(shown["duplicates"]["files"].asUInt(), 3u) << original.out;
        ASSERT_GE(shown["owners"].size(), 3u) << original.out;
    }

    static ToolResult Show(const std::string &folder) {
        return RunTool({"show", "--json", folder});
    }

    // A fresh copy of the finished run beside it, under another run's name; what show prints of
    // the undamaged copy is original.
    void CopyRun() {
        // The old copy must go first: fs::copy fails on files that exist already, and a file added
        // by an earlier step would otherwise stay.
        fs::remove_all(copy);
        fs::copy(run, copy, fs::copy_options::recursive);
    }

    std::vector<std::string> RunFiles() const {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(run)) {
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        }
        // A directory iterator gives names in no fixed order.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string run;
    std::string copy;
    ToolResult original;
};

// Damage to these must be refused, the manifest itself included. The report and the log are left
// out, since a change to them is accepted, as a later test shows.
const char *const kCoveredFiles[] = {"share.db", "folder.db", "file.db",  "dup.db",
                                     "size.db",  "mtime.db",  "atime.db", "dupgroups.db",
                                     "INFO",     "RUN",       "MANIFEST", "folder_files.bin"};

TEST_F(DamagedRunTest, EveryDamagedFileIsRefusedByNameAndUnchangedBytesReadTheSame) {
    const std::vector<std::string> present = RunFiles();
    // Twelve files with ten damages make 120 cases. The check at the end wants at least 101
    // refusals, so no more than 19 cases may leave the bytes unchanged.
    int refused = 0;
    for (const char *file : kCoveredFiles) {
        ASSERT_NE(std::find(present.begin(), present.end(), file), present.end())
            << file << " is not in the run";
        // Read from the run, because the copy still holds the damage of the case before.
        const std::string bytes = ReadFile(run + "/" + file);
        for (const Damage &damage : kDamages) {
            SCOPED_TRACE(std::string(file) + ", " + damage.name);
            CopyRun();
            const std::string damaged = damage.apply(bytes);
            WriteFile(copy + "/" + file, damaged);
            const ToolResult shown = Show(copy);
            // A damaged table must not crash the reader either; a signal here would mean that it
            // did.
            EXPECT_EQ(shown.signal, 0);
            if (damaged == bytes) {
                EXPECT_EQ(shown.status, 0) << shown.err;
                EXPECT_EQ(shown.out, original.out);
                continue;
            }
            ++refused;
            EXPECT_EQ(shown.status, 1);
            // Nothing may be printed before the refusal, not even the part of the report that
            // could still be read.
            EXPECT_EQ(shown.out, "");
            EXPECT_EQ(shown.err, "tarnreport show: " + Refusal(file) + "\n");
        }
    }
    // Nearly every case changes the bytes: the check is not passed over.
    EXPECT_GT(refused, 100);
}

TEST_F(DamagedRunTest, DiffExportAndDedupeRefuseADamagedRunAndChangeNothing) {
    for (const char *file : {"file.db", "dupgroups.db", "RUN"}) {
        SCOPED_TRACE(file);
        CopyRun();
        // Inverts byte 100, or the last one if the file is shorter.
        WriteFile(copy + "/" + file, Flip(ReadFile(run + "/" + file), 100));
        const ToolResult diff = RunTool({"diff", run, copy});
        EXPECT_EQ(diff.status, 1);
        EXPECT_EQ(diff.out, "");
        EXPECT_NE(diff.err.find(Refusal(file)), std::string::npos) << diff.err;
        // The check comes before any connection: no server is needed to refuse.
        const ToolResult exported = RunTool({"export", "--to", "http://127.0.0.1:9", copy});
        EXPECT_EQ(exported.status, 1);
        EXPECT_EQ(exported.err, "tarnreport export: " + Refusal(file) + "\n");
        const ToolResult dedupe = RunTool({"dedupe", "--hardlink", "--yes", copy});
        EXPECT_EQ(dedupe.status, 1);
        EXPECT_EQ(dedupe.out, "");
        EXPECT_NE(dedupe.err.find(Refusal(file)), std::string::npos) << dedupe.err;
        // The file belongs to the run's duplicate group, so a dedupe that went ahead in spite of
        // the damage would have raised its link count above 1.
        EXPECT_EQ(fs::hard_link_count(root.path() + "/tree/share/a/one.bin"), 1u);
    }
    // The undamaged copy is read by each of them.
    CopyRun();
    const ToolResult diff = RunTool({"diff", "--json", run, copy});
    EXPECT_EQ(diff.status, 0) << diff.err;
    // Without --yes this is just the plan, so the tree stays as it is.
    const ToolResult plan = RunTool({"dedupe", "--hardlink", copy});
    EXPECT_EQ(plan.status, 0) << plan.err;
}

TEST_F(DamagedRunTest, ARemovedManifestOrAFileAddedLaterIsDamage) {
    CopyRun();
    // RUN still names the manifest here, which makes its absence damage.
    // ARunMadeBeforeManifestsIsReadWithANote takes the key out as well and gets another answer.
    fs::remove(copy + "/MANIFEST");
    const ToolResult removed = Show(copy);
    EXPECT_EQ(removed.status, 1);
    EXPECT_EQ(removed.err, "tarnreport show: " + Refusal("MANIFEST") + "\n");

    CopyRun();
    fs::remove(copy + "/dup.db");
    const ToolResult missing = Show(copy);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "tarnreport show: " + Refusal("dup.db") + "\n");

    CopyRun();
    // The added file holds the valid bytes of size.db; it is refused because the manifest does not
    // know its name.
    fs::copy_file(copy + "/size.db", copy + "/extra.db");
    const ToolResult added = Show(copy);
    EXPECT_EQ(added.status, 1);
    EXPECT_EQ(added.err, "tarnreport show: " + Refusal("extra.db") + "\n");

    // A table replaced by a link to its own bytes is not the file the run wrote.
    CopyRun();
    fs::rename(copy + "/share.db", copy + "/.share.db");
    // The target is relative to the link's own folder, so reading through the link gives the right
    // bytes. The refusal must name share.db, not the renamed file.
    fs::create_symlink(".share.db", copy + "/share.db");
    const ToolResult linked = Show(copy);
    EXPECT_EQ(linked.status, 1);
    EXPECT_EQ(linked.err, "tarnreport show: " + Refusal("share.db") + "\n");

    // What the run's outputs hold and what commands add later are not covered.
    CopyRun();
    WriteFile(copy + "/report.html", "changed");
    WriteFile(copy + "/log.txt", "changed");
    // This file is new in the folder, as extra.db was, yet it is accepted.
    WriteFile(copy + "/export_failed", "cause=\"a test\"\n");
    const ToolResult outputs = Show(copy);
    EXPECT_EQ(outputs.status, 0) << outputs.err;
    EXPECT_EQ(outputs.out, original.out);
}

TEST_F(DamagedRunTest, ARunMadeBeforeManifestsIsReadWithANote) {
    CopyRun();
    fs::remove(copy + "/MANIFEST");
    std::string runFile = ReadFile(copy + "/RUN");
    const std::string key = "manifest=\"MANIFEST\"\n";
    const size_t at = runFile.find(key);
    ASSERT_NE(at, std::string::npos) << runFile;
    // Takes out the one line with its line end and leaves the rest of RUN as it was. The check
    // before it matters, since erase throws on a position that was not found.
    runFile.erase(at, key.size());
    WriteFile(copy + "/RUN", runFile);

    const ToolResult shown = Show(copy);
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(shown.out, original.out);
    Json::Value parsed;
    EXPECT_TRUE(Json::Reader().parse(shown.out, parsed));
    EXPECT_EQ(shown.err, std::string("tarnreport show: note: run ") + kCopyName +
                             " was made before runs had a manifest; it cannot be verified\n");
    const ToolResult text = RunTool({"show", "--shares", copy});
    EXPECT_EQ(text.status, 0) << text.err;
}

}  // namespace
