// The CSV export of list files, checked with the system's own unzip and an independent UTF-16LE
// decoder (iconv).
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/rendering.h>

#include "support/test_env.h"

namespace tarn::test {
namespace {

namespace fs = std::filesystem;
using Messages = std::vector<std::string>;

// The standard output of a program run from an argument list, and its exit status.
struct Output {
    // What TLIBCPclose returned, or -1 when the program could not be started.
    int status;
    std::string text;
};

// The arguments begin with argv[0], as in "unzip", "-l". The list ends with a null of type const
// char *, so the callee reads a pointer of the type it expects.
template <typename... Args>
Output RunProgram(const char *program, Args... args) {
    FILE *stream = TLIBCPopen(program, "r", args..., static_cast<const char *>(nullptr));
    if (stream == nullptr)
        return {-1, ""};
    std::string text;
    char block[4096];
    size_t got;
    // Appending by length keeps zero bytes, which UTF-16LE text is full of: "a" is 61 00. Reading
    // to the end before the close lets the program finish its output.
    while ((got = std::fread(block, 1, sizeof block, stream)) > 0)
        text.append(block, got);
    return {TLIBCPclose(stream), text};
}

// The entry names that `unzip -l` lists.
std::vector<std::string> ListedEntries(const std::string &archive) {
    const Output listing = RunProgram("/usr/bin/unzip", "unzip", "-l", archive.c_str());
    EXPECT_EQ(listing.status, 0) << listing.text;
    // Lines between the two dashed rules: "  length  date time   name".
    std::vector<std::string> names;
    std::istringstream lines(listing.text);
    std::string line;
    int rules = 0;
    while (std::getline(lines, line)) {
        // With position 0, rfind tests only the start of the line. The counter is 1 just between
        // the two rules, which leaves out the heading before the first and the totals behind the
        // second.
        if (line.rfind("---------", 0) == 0) {
            ++rules;
            continue;
        }
        if (rules != 1)
            continue;
        std::istringstream fields(line);
        std::string length, date, time, name;
        fields >> length >> date >> time;
        // The rest of the line is the name, so a name with spaces stays whole; std::ws drops the
        // padding in front of it.
        std::getline(fields >> std::ws, name);
        names.push_back(name);
    }
    return names;
}

// A set, because directory_iterator gives entries in no fixed order. Subfolders appear by name and
// are not entered, so a leftover work folder would show up here.
std::set<std::string> FolderEntries(const std::string &folder) {
    std::set<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string &path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Runs body in a child process, as an unprivileged user when the test runs as root, so that
// access rights hold; what it returns comes back as text.
std::string AsUnprivilegedChild(const std::function<std::string()> &body) {
    // The child's memory is a copy: log lines and failed expectations in it never reach the
    // parent's test. The body must therefore return all that matters as text, which travels
    // through this pipe.
    int channel[2];
    if (::pipe(channel) != 0)
        return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(channel[0]);
        std::string report;
        // The group goes first, since after setuid has given up root, setgid would be refused.
        // Only the child drops its rights; the parent can still inspect the files afterwards.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            // Callers look for the "skip:" prefix and turn it into GTEST_SKIP.
            report = "skip: cannot drop privileges";
        } else {
            report = body();
        }
        // _exit ends the child without running destructors, so its copy of the fixture cleans up
        // nothing that the parent still uses.
        const ssize_t written = ::write(channel[1], report.data(), report.size());
        ::_exit(written == static_cast<ssize_t>(report.size()) ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char block[4096];
    ssize_t got;
    // read gives 0 only when every write end is closed, which is why the parent closed its own
    // first. Draining the pipe before waitpid keeps a child with a long report from blocking
    // forever.
    while ((got = ::read(channel[0], block, sizeof block)) > 0)
        report.append(block, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return report;
}

// The brackets keep message borders visible: two messages a and b give [a][b], and no messages
// give an empty text.
std::string Joined(const Messages &messages) {
    std::string text;
    for (const std::string &message : messages)
        text += "[" + message + "]";
    return text;
}

class CsvExportTest : public TarnTest {
  protected:
    // The list file is only named here; each test writes it or leaves it missing.
    void SetUp() override {
        folder = root.make("x/csv/");
        fs::create_directories(folder);
        list = folder + "large.csv";
    }

    // The bytes of the archive's entry.
    std::string EntryBytes(const std::string &archive, const std::string &entry) {
        // unzip -p sends the bare content to standard output. Its status is dropped, so a failed
        // extraction shows up as wrong bytes.
        return RunProgram("/usr/bin/unzip", "unzip", "-p", archive.c_str(), entry.c_str()).text;
    }

    // UTF-8 of the UTF-16LE bytes behind the byte-order mark, as iconv decodes them.
    std::string Decoded(const std::string &utf16le) {
        // Skips the two bytes of the mark, which iconv would otherwise decode as a character;
        // substr throws on input shorter than that. The scratch file lies outside folder, so
        // FolderEntries does not see it.
        const std::string file = WriteFile(root.path() + "/decoded.in", utf16le.substr(2));
        const Output decoded =
            RunProgram("/usr/bin/iconv", "iconv", "-f", "UTF-16LE", "-t", "UTF-8", file.c_str());
        EXPECT_EQ(decoded.status, 0);
        return decoded.text;
    }

    std::string folder;
    std::string list;
};

TEST_F(CsvExportTest, ListBecomesAZippedUtf16leEntryOfTheSameName) {
    // Covers characters of two, three and four UTF-8 bytes. The last, U+1F600, needs a surrogate
    // pair in UTF-16LE: 3D D8 00 DE. The lone E9 is not valid UTF-8.
    const std::string lines =
        "share\t/data/a \"quoted\" name.txt\t1024\n"
        "\xC3\xBCmlaut\t/data/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.jpg\t7\t1514764800\n"
        "bad\t/data/caf\xE9.txt\t3\n";
    WriteFile(list, lines);
    TarnDarCsvFile(list.c_str());

    const std::string archive = list + ".zip";
    // The archive has replaced the list, and no work folder is left.
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"large.csv.zip"});
    EXPECT_EQ(ModeOf(archive), 0600u) << "the archive names files of every share";
    EXPECT_EQ(ListedEntries(archive), std::vector<std::string>{"large.csv"});
    const std::string entry = EntryBytes(archive, "large.csv");
    ASSERT_GE(entry.size(), 2u);
    EXPECT_EQ(entry.substr(0, 2), "\xFF\xFE");
    // The byte that is not UTF-8 comes back as U+FFFD, everything else as it was.
    EXPECT_EQ(Decoded(entry),
              "share\t/data/a \"quoted\" name.txt\t1024\n"
              "\xC3\xBCmlaut\t/data/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80.jpg\t7\t1514764800\n"
              "bad\t/data/caf\xEF\xBF\xBD.txt\t3\n");
    EXPECT_TRUE(log.messages().empty()) << Joined(log.messages());
}

TEST_F(CsvExportTest, EntryIsPublishedReadableForEveryone) {
    WriteFile(list, "a\n");
    TarnDarCsvFile(list.c_str());
    // -Z prints the mode stored inside the archive for the entry, which is separate from the 0600
    // of the archive file itself.
    const Output info = RunProgram("/usr/bin/unzip", "unzip", "-Z", (list + ".zip").c_str());
    EXPECT_NE(info.text.find("-rw-r--r--"), std::string::npos) << info.text;
}

TEST_F(CsvExportTest, EmptyListGivesAnEntryWithTheByteOrderMarkAlone) {
    WriteFile(list, "");
    TarnDarCsvFile(list.c_str());
    EXPECT_EQ(EntryBytes(list + ".zip", "large.csv"), "\xFF\xFE");
    EXPECT_FALSE(fs::exists(list));
    EXPECT_TRUE(log.messages().empty()) << Joined(log.messages());
}

TEST_F(CsvExportTest, ListLargerThanOneReadConvertsWhole) {
    // Lines of 12 bytes: the second read of 64 KiB ends inside a character.
    std::string lines;
    // 65536 = 5461 * 12 + 4 ends just behind the four-byte character, but 131072 = 10922 * 12 + 8
    // ends after the first byte of the two-byte one. A converter that forgot the split byte would
    // damage that line.
    while (lines.size() < 300000)
        lines += "\xF0\x9F\x98\x80\xE6\x97\xA5\xC3\xBC\t1\n";
    WriteFile(list, lines);
    TarnDarCsvFile(list.c_str());
    EXPECT_EQ(Decoded(EntryBytes(list + ".zip", "large.csv")), lines);
}

TEST_F(CsvExportTest, MissingPathChangesNothing) {
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        log.clear();
        TarnDarCsvFile(path);
        EXPECT_EQ(log.messages(), Messages{"bad parameter\n"});
    }
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST_F(CsvExportTest, MissingListFileLeavesNoArchiveAndNoWorkFolder) {
    TarnDarCsvFile(list.c_str());
    EXPECT_EQ(log.messages(), Messages{"convert to UTF-16LE failed, file = " + list + "."});
    EXPECT_TRUE(log.records()[0].hadErrno);
    // An empty folder means that neither an archive nor a work folder stayed behind.
    EXPECT_TRUE(FolderEntries(folder).empty());
}

TEST_F(CsvExportTest, FailedZipKeepsTheListFileAsItWas) {
    WriteFile(list, "share\t/data/a\t1\n");
    // zip cannot write an archive where a folder stands.
    fs::create_directories(list + ".zip");
    TarnDarCsvFile(list.c_str());
    EXPECT_EQ(log.messages(), Messages{"zip failed, file = " + list + "."});
    // The list still holds its UTF-8 bytes, so the conversion must not happen in place.
    EXPECT_EQ(ReadFile(list), "share\t/data/a\t1\n");
    EXPECT_EQ(FolderEntries(folder), (std::set<std::string>{"large.csv", "large.csv.zip"}));
    EXPECT_TRUE(fs::is_empty(list + ".zip"));
}

TEST_F(CsvExportTest, WorkFolderNameTakenByALinkIsNotFollowed) {
    WriteFile(list, "a\n");
    const std::string elsewhere = root.make("elsewhere/");
    fs::create_directories(elsewhere);
    // The export runs in this process, so its work folder carries this pid and the test can take
    // the name beforehand.
    const std::string work = list + "." + std::to_string(::getpid());
    fs::create_directory_symlink(elsewhere, work);
    TarnDarCsvFile(list.c_str());
    EXPECT_EQ(log.messages(), Messages{"fopen szFile.getpid() error\n"});
    EXPECT_EQ(ReadFile(list), "a\n");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(list + ".zip"));
}

TEST_F(CsvExportTest, FolderWithoutWriteAccessKeepsTheListFile) {
    WriteFile(list, "a\n");
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec |
                                     fs::perms::others_exec | fs::perms::others_read);
    // Others may list and enter the folder but not write to it. User 65534 can thus read the list,
    // yet cannot create the work folder beside it.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    ::chmod(list.c_str(), 0644);
    const std::string report = AsUnprivilegedChild([&] {
        log.clear();
        TarnDarCsvFile(list.c_str());
        return Joined(log.messages());
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "[fopen szFile.getpid() error\n]");
    EXPECT_EQ(ReadFile(list), "a\n");
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"large.csv"});
}

TEST_F(CsvExportTest, UnreadableListFileIsKeptAndNoArchiveMade) {
    WriteFile(list, "a\n");
    fs::permissions(root.path(), fs::perms::all);
    fs::permissions(folder, fs::perms::all);
    // The folder between root and csv is opened up too, so that the list's own mode is the only
    // obstacle left.
    fs::permissions(root.path() + "/x", fs::perms::all);
    ::chmod(list.c_str(), 0200);
    // Mode 0200 lets nobody read, the owner included, but root would bypass it; hence the child.
    const std::string report = AsUnprivilegedChild([&] {
        log.clear();
        TarnDarCsvFile(list.c_str());
        return Joined(log.messages());
    });
    if (report.rfind("skip:", 0) == 0)
        GTEST_SKIP() << report;
    EXPECT_EQ(report, "[convert to UTF-16LE failed, file = " + list + ".]");
    EXPECT_EQ(ReadFile(list), "a\n");
    // The child was free to create entries here, so this also shows that the work folder was
    // removed after the failure.
    EXPECT_EQ(FolderEntries(folder), std::set<std::string>{"large.csv"});
}

}  // namespace
}  // namespace tarn::test
