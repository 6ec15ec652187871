// The run manifest on its own: what it lists, how it is written, what a check finds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <tarnreport/run_manifest.h>

#include "support/test_env.h"

namespace {

namespace fs = std::filesystem;
using tarn::CheckRunManifest;
using tarn::RunManifestState;
using tarn::test::ReadFile;
using tarn::test::TarnTest;
using tarn::test::WriteFile;

// Each test starts from a run folder that has no manifest yet and calls Write when it needs one.
// RUN already names MANIFEST, which decides what a check makes of a manifest that isn't there.
class RunManifestTest : public TarnTest {
  protected:
    void SetUp() override {
        folder = root.make("run");
        WriteFile(folder + "/file.db", std::string(3 * 1024 * 1024 + 7, 'f'));  // several reads
        WriteFile(folder + "/INFO", "version=\"2\"\n");
        WriteFile(folder + "/RUN", "manifest=\"MANIFEST\"\n");
        WriteFile(folder + "/report.html", "page");
        WriteFile(folder + "/.tmpfile.db", "temporary");
    }

    bool Write(std::string &problem) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
        // The writer takes an open directory while CheckRunManifest takes a path. The result is
        // kept first so that the descriptor is closed on failure too.
        const bool written = tarn::WriteRunManifest(fd, problem);
        ::close(fd);
        return written;
    }

    std::string folder;
};

TEST_F(RunManifestTest, ListsTheCoveredFilesAndIsWrittenPrivatelyWhateverTheUmask) {
    ::umask(0);
    std::string problem;
    ASSERT_TRUE(Write(problem)) << problem;
    const std::string text = ReadFile(folder + "/MANIFEST");
    EXPECT_EQ(text.rfind("tarnreport manifest 1\n", 0), 0u) << text;
    // The byte count stands before the name: 3 * 1048576 + 7 = 3145735 here, and INFO has 8 + 3 +
    // 1 = 12 bytes with its line break.
    EXPECT_NE(text.find(" 3145735 file.db\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 12 INFO\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" 20 RUN\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("report.html"), std::string::npos) << text;
    EXPECT_EQ(text.find(".tmpfile.db"), std::string::npos) << text;
    struct stat status {};
    ASSERT_EQ(::stat((folder + "/MANIFEST").c_str(), &status), 0);
    // With the umask at 0 nothing is masked out, so 0600 has to come from the writer itself.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_FALSE(fs::exists(folder + "/.MANIFEST.part"));
    EXPECT_EQ(CheckRunManifest(folder).state, RunManifestState::kWhole);
}

TEST_F(RunManifestTest, ALinkPlantedAtThePartNameIsRemovedNotFollowed) {
    const std::string victim = WriteFile(root.path() + "/victim", "keep me");
    // Opening this name for writing as it stands would put the manifest's text into victim.
    fs::create_symlink(victim, folder + "/.MANIFEST.part");
    std::string problem;
    ASSERT_TRUE(Write(problem)) << problem;
    EXPECT_EQ(ReadFile(victim), "keep me");
    EXPECT_EQ(CheckRunManifest(folder).state, RunManifestState::kWhole);
}

TEST_F(RunManifestTest, AChangeOfOneByteAnywhereIsFoundInTheFileItTouched) {
    std::string problem;
    ASSERT_TRUE(Write(problem)) << problem;
    const std::string manifest = ReadFile(folder + "/MANIFEST");
    // MANIFEST is in the list because damage to the manifest itself must be reported under its own
    // name.
    for (const char *file : {"file.db", "INFO", "RUN", "MANIFEST"}) {
        const std::string path = folder + "/" + file;
        const std::string bytes = ReadFile(path);
        // For the 12 bytes of INFO these are offsets 0, 6 and 11. The last offset of file.db is
        // found only by a check that reads to the end.
        for (const size_t at : {size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
            SCOPED_TRACE(std::string(file) + " at " + std::to_string(at));
            std::string changed = bytes;
            // Flipping the lowest bit keeps the size, 'f' becoming 'g', so comparing sizes alone
            // would miss it.
            changed[at] ^= 0x01;
            WriteFile(path, changed);
            const tarn::RunManifestCheck check = CheckRunManifest(folder);
            EXPECT_EQ(check.state, RunManifestState::kDamaged);
            EXPECT_EQ(check.file, file);
            WriteFile(path, bytes);
        }
    }
    EXPECT_EQ(ReadFile(folder + "/MANIFEST"), manifest);
    EXPECT_EQ(CheckRunManifest(folder).state, RunManifestState::kWhole);
}

TEST_F(RunManifestTest, WithoutAManifestARunIsUnverifiedUnlessItsRunFileNamesOne) {
    // RUN promises a manifest that was never written, so this is damage. Without that promise, or
    // without RUN, the run merely can't be verified.
    EXPECT_EQ(CheckRunManifest(folder).state, RunManifestState::kDamaged);
    WriteFile(folder + "/RUN", "unreadable=\"0\"\n");
    EXPECT_EQ(CheckRunManifest(folder).state, RunManifestState::kUnverified);
    fs::remove(folder + "/RUN");
    EXPECT_EQ(CheckRunManifest(folder).state, RunManifestState::kUnverified);
    const tarn::RunManifestCheck gone = CheckRunManifest(folder + "/missing");
    EXPECT_EQ(gone.state, RunManifestState::kUnreadable);
    EXPECT_NE(gone.problem.find("No such file"), std::string::npos) << gone.problem;
}

}  // namespace
