// The file lists of a report page as script arrays and list file lines, and the share path
// script written once per process.
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <tarnreport/list_report.h>

#include "report/report_fixture.h"
#include "support/appliance.h"
#include "support/in_child.h"
#include "workspace/text_handles.h"

namespace tarn::test {
namespace {

// A stream into memory; text() gives what was written so far.
class MemoryStream {
  public:
    // buffer_ and size_ are declared before stream_, so their initialisers have already run when
    // the stream receives their addresses. Declared after it, they could overwrite what the stream
    // stores there.
    MemoryStream() : stream_(::open_memstream(&buffer_, &size_)) {}
    ~MemoryStream() {
        // The close comes first because it may still write to the buffer and update the pointer.
        // The memory belongs to the caller of open_memstream, so it is freed afterwards.
        std::fclose(stream_);
        std::free(buffer_);
    }
    // A copy would close the same stream and free the same buffer a second time.
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    FILE *get() const { return stream_; }
    std::string text() {
        // buffer_ and size_ are only current after a flush or a close, and a later write may move
        // the buffer, so the text is returned as a copy.
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

  private:
    char *buffer_ = nullptr;
    size_t size_ = 0;
    FILE *stream_;
};

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t CountOf(const std::string &text, const std::string &piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

class ListReportTest : public ReportTest {
  protected:
    ListReportTest() {
        // The list file's times are local: a fixed zone makes them known.
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }

    // A limit of 0 leaves that output uncut: with Output(100, 0) and 300 files the script gets 100
    // rows and the list file 300. The zeroed descriptor also leaves pSharePaths null, so a test
    // that wants the share path script must set it.
    REP_LIST_OUTPUT Output(uint64_t scriptLimit, uint64_t csvLimit) {
        REP_LIST_OUTPUT output{};
        output.pScript = script.get();
        output.pCsv = csv.get();
        output.scriptLimit = scriptLimit;
        output.csvLimit = csvLimit;
        return output;
    }

    // One share "big" with `files` files of sizes 1..files.
    void BuildFiles(int files) {
        Create();
        const uint32_t share = StartShare("big");
        // Size and modification time both grow with i, so the size list runs from the last file
        // down to f1.
        for (int i = 1; i <= files; ++i) {
            Insert(FileEntry("f" + std::to_string(i))
                       .Size(static_cast<uint64_t>(i))
                       .Mtime(kOld + i)
                       .In(share, share));
        }
        EndShare(share);
        Reopen();
    }

    // Both streams live as long as the test, so a second report in the same test appends to the
    // text of the first.
    MemoryStream script, csv;
};

constexpr const char *kScriptStart = "<script type='text/javascript'>\n";

// A list without rows is a success that leaves both outputs untouched: not even the opening script
// tag is written.
TEST_F(ListReportTest, EmptyListWritesNothing) {
    Create();
    EndShare(StartShare("empty"));
    Reopen();
    REP_LIST_OUTPUT output = Output(100, 0);
    EXPECT_EQ(TarnDarGenListReport(&output, "fileList", 1), 0);
    EXPECT_EQ(script.text(), "");
    EXPECT_EQ(csv.text(), "");
    EXPECT_EQ(output.rowCount, 0u);
}

// The largest files come first, so 100 script rows out of 300 run from f300 down to f201 (300 -
// 100 + 1). Reading goes on for the list file, and rowCount counts all 300 rows.
TEST_F(ListReportTest, ScriptLimitAloneCutsOnlyTheScriptArray) {
    BuildFiles(300);
    REP_LIST_OUTPUT output = Output(100, 0);
    ASSERT_EQ(TarnDarGenListReport(&output, "sizeList", 0), 0);
    EXPECT_EQ(output.rowCount, 300u);
    const std::string page = script.text();
    EXPECT_EQ(CountOf(page, "[ 'big'"), 100u);
    // rfind with position 0 can only match at the very start, which makes this a prefix check.
    EXPECT_EQ(page.rfind(std::string(kScriptStart) +
                             "var sizeList = [\n[ 'big', '/volume1/big/f300', '300' ]",
                         0),
              0u);
    // The page ends right after the last row, with neither a line break nor the closing bracket of
    // the array.
    const std::string last = ",\n[ 'big', '/volume1/big/f201', '201' ]";
    EXPECT_EQ(page.substr(page.size() - last.size()), last);
    const std::string lines = csv.text();
    EXPECT_EQ(CountOf(lines, "\n"), 300u);
    // The last line is the smallest file. Its 26 characters are 5 for the quoted share, 17 for the
    // quoted path, two tabs, the digit and the line break.
    EXPECT_EQ(lines.substr(lines.size() - 26), "\"big\"\t\"/volume1/big/f1\"\t1\n");
}

// Once neither output takes more rows the reading stops, so rowCount is 100 and not 300. Stopping
// early still returns 0 and logs nothing.
TEST_F(ListReportTest, BothLimitsReachedEndTheList) {
    BuildFiles(300);
    REP_LIST_OUTPUT output = Output(100, 100);
    ASSERT_EQ(TarnDarGenListReport(&output, "sizeList", 0), 0);
    EXPECT_EQ(output.rowCount, 100u);
    EXPECT_EQ(CountOf(script.text(), "[ 'big'"), 100u);
    EXPECT_EQ(CountOf(csv.text(), "\n"), 100u);
    EXPECT_TRUE(log.messages().empty());
}

// The last argument of 1 adds the time column, as epoch seconds in the script and as formatted
// local time in the list file. The script escapes quotes with a backslash, turns a line break into
// a space and writes angle brackets as hex escapes, so a path cannot end the script element. The
// list file only doubles its double quotes.
TEST_F(ListReportTest, RowShapesAndEscapingOfBothOutputs) {
    Create();
    const uint32_t share = StartShare("docs");
    Insert(FileEntry("it's.txt").Size(30).Mtime(kNew).In(share, share));
    Insert(FileEntry("say \"hi\".txt").Size(20).Mtime(kMiddle).In(share, share));
    Insert(FileEntry("two\nlines</script>").Size(10).Mtime(kOld).In(share, share));
    EndShare(share);
    Reopen();
    REP_LIST_OUTPUT output = Output(0, 0);
    ASSERT_EQ(TarnDarGenListReport(&output, "fileList", 1), 0);
    EXPECT_EQ(script.text(),
              std::string(kScriptStart) +
                  "var fileList = [\n"
                  "[ 'docs', '/volume1/docs/it\\'s.txt', '30', '1577836800' ],\n"
                  "[ 'docs', '/volume1/docs/say \\\"hi\\\".txt', '20', '1420070400' ],\n"
                  "[ 'docs', '/volume1/docs/two lines\\x3C/script\\x3E', '10', '1262304000' ]");
    // The path that went to the script reaches the list file as it is on disk, line break kept.
    EXPECT_EQ(csv.text(),
              "\"docs\"\t\"/volume1/docs/it's.txt\"\t30\t\"2020/01/01 00:00:00\"\n"
              "\"docs\"\t\"/volume1/docs/say \"\"hi\"\".txt\"\t20\t\"2015/01/01 00:00:00\"\n"
              "\"docs\"\t\"/volume1/docs/two\nlines</script>\"\t10\t\"2010/01/01 00:00:00\"\n");
    EXPECT_EQ(output.rowCount, 3u);
}

TEST_F(ListReportTest, PathsWithinAndBeyondTheScriptLimitReachTheListFileAsRead) {
    Create();
    const uint32_t share = StartShare("docs");
    Insert(FileEntry("a\nb").Size(20).In(share, share));
    Insert(FileEntry("c\nd").Size(10).In(share, share));
    EndShare(share);
    Reopen();
    // With a limit of 1 the first path goes to both outputs and the second to the list file alone.
    // The space that replaces the line break in the script must not show up in the list file in
    // either case.
    REP_LIST_OUTPUT output = Output(1, 0);
    ASSERT_EQ(TarnDarGenListReport(&output, "sizeList", 0), 0);
    EXPECT_EQ(script.text(), std::string(kScriptStart) +
                                 "var sizeList = [\n[ 'docs', '/volume1/docs/a b', '20' ]");
    EXPECT_EQ(csv.text(),
              "\"docs\"\t\"/volume1/docs/a\nb\"\t20\n\"docs\"\t\"/volume1/docs/c\nd\"\t10\n");
}

// A spreadsheet would run a cell that starts with =, +, -, @, a tab or a carriage return as a
// formula: such a cell gets a leading single quote; other cells stay as they are.
TEST_F(ListReportTest, CellsASpreadsheetWouldReadAsFormulasStayText) {
    const std::pair<std::string, std::string> cases[] = {
        {"=SUM(1+1)*cmd|x!A0", "'=SUM(1+1)*cmd|x!A0"},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"say \"x\"", "say \"\"x\"\""},
        {"plain=1", "plain=1"},
    };
    for (const auto &[share, cell] : cases) {
        Create();
        // The share name is the text under test, because it becomes the first cell of the line.
        const uint32_t id = StartShare(share);
        Insert(FileEntry("f").Size(5).In(id, id));
        EndShare(id);
        Reopen();
        // Each case needs an empty stream, since the check below looks at the start of the text
        // and the shared csv member would still hold the lines of earlier cases.
        MemoryStream lines;
        REP_LIST_OUTPUT output = Output(0, 0);
        output.pCsv = lines.get();
        ASSERT_EQ(TarnDarGenListReport(&output, "sizeList", 0), 0) << share;
        // The 3 extra characters are the two enclosing quotes and the tab: for +1 the cell '+1 has
        // 3 characters, so 6 are compared.
        EXPECT_EQ(lines.text().substr(0, cell.size() + 3), "\"" + cell + "\"\t") << share;
        // The database is closed before its directory is removed, and the next case starts in an
        // empty one.
        ASSERT_EQ(DBClose(), 0);
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory);
    }
}

// A null descriptor and a descriptor without a list file stream are both refused with -1 and one
// message each.
TEST_F(ListReportTest, BadDescriptorAndReaderFailure) {
    EXPECT_EQ(TarnDarGenListReport(nullptr, "fileList", 1), -1);
    REP_LIST_OUTPUT output = Output(0, 0);
    output.pCsv = nullptr;
    EXPECT_EQ(TarnDarGenListReport(&output, "fileList", 1), -1);
    EXPECT_EQ(log.messages(), (Messages{"bad parameter\n", "bad parameter\n"}));
    log.clear();
    // No scan database open: the reader fails at once, with messages of its own before ours.
    output = Output(0, 0);
    EXPECT_EQ(TarnDarGenListReport(&output, "fileList", 1), -1);
    ASSERT_FALSE(log.messages().empty());
    EXPECT_EQ(log.messages().back(), "Failed to get fileList record\n");
    // A reader that fails before its first row leaves the script empty, without an opening tag.
    EXPECT_EQ(script.text(), "");
}

// The share path script is written once per process: each case runs in a process of its own.
class SharePathScriptTest : public TarnTest {
  protected:
    // The empty interface text gives every test a start without an address; a test that needs one
    // installs host names or writes its own interfaces.
    SharePathScriptTest() : shares(TLIBCSzHashAlloc(512)) {
        WriteInterfaces(root, "");
        TLIBCSzHashSetValue(shares.address(), "/share/VOL1/data", "data");
        TLIBCSzHashSetValue(shares.address(), "/share/VOL1/it's", "it's");
    }
    // The same pairs are written in both directions, path to name and name to path. The comma
    // stands before each entry after the first, and single quotes are escaped in keys and values
    // alike.
    static constexpr const char *kObjects =
        "var tarnSharePathHash = {\n"
        "'/share/VOL1/data': 'data'\n"
        ",'/share/VOL1/it\\'s': 'it\\'s'\n"
        "};\n"
        "var tarnSharePathHash2 = {\n"
        "'data': '/share/VOL1/data'\n"
        ",'it\\'s': '/share/VOL1/it\\'s'\n"
        "};\n";
    OwnedHash shares;
    MemoryStream page;
};

TEST_F(SharePathScriptTest, WrittenOnceWithTheFirstHostName) {
    InstallHostNames(root, "nas.example.com backup.example.org");
    EXPECT_EQ(InChild([&] {
                  TarnDarImportSharePathHash(shares.get(), page.get());
                  EXPECT_EQ(page.text(), std::string(kScriptStart) + kObjects +
                                             "var tarnWebIp='nas.example.com';\n"
                                             "var blHttps=false;var tarnWebPort='5000';\n"
                                             "</script>\n");
                  // The second call in the same process adds nothing, so the address line still
                  // appears once.
                  TarnDarImportSharePathHash(shares.get(), page.get());
                  EXPECT_EQ(CountOf(page.text(), "tarnWebIp"), 1u);
              }),
              0);
}

TEST_F(SharePathScriptTest, FirstEthernetAddressWithForcedHttps) {
    // eth0 has an address but is down, so it is passed over; eth1 is the first one that is up, and
    // eth2 is not reached.
    WriteInterfaces(root,
                    "[eth0]\n\taddress = 10.0.0.4\n\tstate = down\n"
                    "[eth1]\n\taddress = 10.0.0.5\n\tstate = up\n"
                    "[eth2]\n\taddress = 10.0.0.6\n\tstate = up\n");
    // Forced HTTPS changes both the flag and the port: 8443 takes the place of the 5000 written
    // without these settings.
    WriteWebServer(root, "force_https=\"yes\"\nhttps_port=\"8443\"\n");
    EXPECT_EQ(InChild([&] {
                  TarnDarImportSharePathHash(shares.get(), page.get());
                  const std::string text = page.text();
                  EXPECT_NE(text.find("var tarnWebIp='10.0.0.5';\nvar blHttps=true;var "
                                      "tarnWebPort='8443';\n</script>\n"),
                            std::string::npos)
                      << text;
              }),
              0);
}

TEST_F(SharePathScriptTest, EmptyHashAndNoAddress) {
    EXPECT_EQ(InChild([&] {
                  OwnedHash none(TLIBCSzHashAlloc(512));
                  // An empty hash still gives two empty objects and the closing tag. Without a
                  // host name or address the lines for address and port are left out and the
                  // failure is logged.
                  TarnDarImportSharePathHash(none.get(), page.get());
                  EXPECT_EQ(page.text(), std::string(kScriptStart) +
                                             "var tarnSharePathHash = {\n};\n"
                                             "var tarnSharePathHash2 = {\n};\n</script>\n");
                  EXPECT_EQ(log.messages(),
                            (Messages{"cannot start " + root.path() + "/usr/tarn/sbin/tarnddnsinfo",
                                      "get hostname and ip failed"}));
                  // The empty script counted as the one write of this process, so a filled hash
                  // comes too late.
                  TarnDarImportSharePathHash(shares.get(), page.get());
                  EXPECT_EQ(CountOf(page.text(), kScriptStart), 1u);
              }),
              0);
}

TEST_F(SharePathScriptTest, NullArgumentsWriteNothingAndLeaveTheScriptToCome) {
    InstallHostNames(root, "nas.example.com");
    EXPECT_EQ(InChild([&] {
                  // Calls with a null argument do not use up the one write: the complete call
                  // after them still produces the script.
                  TarnDarImportSharePathHash(nullptr, page.get());
                  TarnDarImportSharePathHash(shares.get(), nullptr);
                  EXPECT_EQ(page.text(), "");
                  TarnDarImportSharePathHash(shares.get(), page.get());
                  EXPECT_EQ(CountOf(page.text(), "tarnWebIp='nas.example.com'"), 1u);
              }),
              0);
}

class ListWithSharePathsTest : public ListReportTest {};

TEST_F(ListWithSharePathsTest, ShareScriptComesBeforeTheFirstList) {
    WriteInterfaces(root, "");
    InstallHostNames(root, "nas.example.com");
    BuildFiles(2);
    // The share path script and both lists are written in the child, so the text is checked there
    // too, inside the lambda.
    EXPECT_EQ(InChild([&] {
                  OwnedHash shares(TLIBCSzHashAlloc(512));
                  TLIBCSzHashSetValue(shares.address(), "/volume1/big", "big");
                  REP_LIST_OUTPUT output = Output(0, 0);
                  output.pSharePaths = shares.get();
                  ASSERT_EQ(TarnDarGenListReport(&output, "sizeList", 0), 0);
                  output.rowCount = 0;
                  ASSERT_EQ(TarnDarGenListReport(&output, "mtimeList", 1), 0);
                  const std::string page = script.text();
                  EXPECT_EQ(
                      page.rfind(std::string(kScriptStart) + "var tarnSharePathHash = {\n", 0), 0u);
                  EXPECT_EQ(CountOf(page, "tarnSharePathHash2"), 1u);
                  // The share path script closes its own element before the first array begins,
                  // and the second list does not repeat it although pSharePaths is still set.
                  EXPECT_LT(page.find("</script>\n"), page.find("var sizeList = [\n"));
                  EXPECT_LT(page.find("var sizeList"), page.find("var mtimeList = [\n"));
              }),
              0);
}

}  // namespace
}  // namespace tarn::test
