/*
 * Checks how a configured report location becomes a set of paths, and how run folders below it are
 * made, cleaned up and searched. TarnDarInitLocation and TarnDarInitRealPath read the
 * configuration and fill a string hash with real_path_ keys; the functions that work on folders
 * take their paths from that hash. Tests of those functions set the keys by hand, so each can be
 * run without a configuration or an earlier call. The run time and the chosen TMPDIR last as long
 * as the process, so tests that depend on them run in a child. Expected log messages are compared
 * along with the results, since they tell one refusal from another.
 */
#include <tarn/share_registry.h>
#include <tarnreport/time_list.h>
#include <tarnreport/workspace.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sz_handles.h"
#include "support/in_child.h"
#include "support/test_env.h"

namespace tarn {
namespace {

namespace fs = std::filesystem;
using test::InChild;
using test::TarnTest;
using test::WriteFile;

// Holds one registered share and one hash for each test. The hash starts out empty, so a key found
// in it was put there by the test or by a call the test made.
class WorkspaceTest : public TarnTest {
  protected:
    WorkspaceTest()
        : conf(root.make("usr/tarn/etc/tarnreport.conf")),
          sharePath(root.path() + "/share/Public") {
        fs::create_directories(sharePath);
        // Locations begin with a share name, so the share must be known before a test resolves
        // one. EXPECT is used because the ASSERT macros return from the function, which a
        // constructor doesn't allow.
        EXPECT_TRUE(platform::RegisterShare({"Public", sharePath, false, ""}));
    }

    // Replaces the whole file, so a second call leaves nothing of the earlier location. The extra
    // key in [global] lets a test see that settings other than the location reach the hash.
    void SetLocation(const std::string &location) {
        WriteFile(conf, "[global]\n\treport_location = " + location +
                            "\n\treportUI_file_type_exe = bin\n[p1]\n\tmail = a\n");
    }

    // A missing key gets a visible marker, because building a std::string from a null pointer is
    // undefined. It also keeps a missing key apart from one with an empty value.
    std::string Get(const char *key) const {
        const char *value = TLIBCSzHashGetValue(profile.get(), key);
        return value == nullptr ? "<absent>" : value;
    }

    // A failed ASSERT in a helper leaves only the helper; the test that called it goes on, already
    // marked as failed.
    void Set(const char *key, const std::string &value) {
        ASSERT_EQ(TLIBCSzHashSetValue(profile.address(), key, value.c_str()), 0);
    }

    const std::string conf;
    const std::string sharePath;
    SzHash profile{TLIBCSzHashAlloc(512)};
};

// The first four are filled from the location alone by TarnDarInitLocation, the other six need a
// profile name and come from TarnDarInitRealPath. After a failed location none of them may be
// present.
const char *const kRealPathKeys[] = {
    "real_path_location", "real_path_base",       "real_path_template",     "real_path_lang",
    "real_path_profile",  "real_path_date_final", "real_path_report_final", "real_path_date",
    "real_path_report",   "real_path_csv"};

TEST_F(WorkspaceTest, LocationOfAShareAloneOrWithASubPath) {
    struct Case {
        const char *location;
        std::string expected;
    };
    // The text up to the first slash is the share name and is replaced by the share's path; the
    // rest is appended unchanged. So "Public/" keeps its slash, and its base has two in a row: the
    // share path, then "//tarnreport". The hash is reused from case to case, so each call must
    // also overwrite the earlier paths.
    for (const Case &c :
         {Case{"Public", sharePath}, Case{"Public/reports/weekly", sharePath + "/reports/weekly"},
          Case{"Public/", sharePath + "/"}}) {
        SCOPED_TRACE(c.location);
        SetLocation(c.location);
        ASSERT_EQ(TarnDarInitLocation(profile.address()), 0);
        EXPECT_EQ(Get("real_path_location"), c.expected);
        EXPECT_EQ(Get("real_path_base"), c.expected + "/tarnreport");
        EXPECT_EQ(Get("real_path_template"), c.expected + "/tarnreport/template");
        EXPECT_EQ(Get("real_path_lang"), c.expected + "/tarnreport/lang");
        EXPECT_EQ(Get("report_location"), c.location);
        EXPECT_EQ(Get("reportUI_file_type_exe"), "bin");
        // No profile is known at this point, so the paths that depend on one must still be
        // missing.
        EXPECT_EQ(Get("real_path_profile"), "<absent>");
    }
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(WorkspaceTest, LocationFailures) {
    struct Case {
        const char *content;  // nullptr: no file
        std::string message;
    };
    // A [global] section without keys counts as missing, while one that only lacks report_location
    // gets a message of its own. "/Public" has nothing before its first slash, hence the empty
    // share name. In "Public/a/../../../tmp" the first ".." undoes "a" and the second already
    // climbs out of the share, so the location is refused.
    for (const Case &c :
         {Case{nullptr, "get global setting failed\n"},
          Case{"[p1]\n\tmail = a\n", "get global setting failed\n"},
          Case{"[global]\n[p1]\n", "get global setting failed\n"},
          Case{"[global]\n\tmail = a\n", "get target path failed\n"},
          Case{"[global]\n\treport_location = Nope/sub\n", "cannot get share path, share=Nope\n"},
          Case{"[global]\n\treport_location = /Public\n", "cannot get share path, share=\n"},
          // Reports are written and removed below the location: it must not leave its share.
          Case{"[global]\n\treport_location = Public/..\n",
               "report location leaves its share [Public/..]\n"},
          Case{"[global]\n\treport_location = Public/a/../../../tmp\n",
               "report location leaves its share [Public/a/../../../tmp]\n"}}) {
        SCOPED_TRACE(c.content == nullptr ? "<none>" : c.content);
        // Removed for every case, so that the one without content really has no file to read.
        fs::remove(conf);
        if (c.content != nullptr)
            WriteFile(conf, c.content);
        log.clear();
        EXPECT_EQ(TarnDarInitLocation(profile.address()), -1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{c.message});
        // The hash is shared by all cases, so a path left behind by one failure would show up here
        // or in a later case.
        for (const char *key : kRealPathKeys)
            EXPECT_EQ(Get(key), "<absent>") << key;
    }
    log.clear();
    EXPECT_EQ(TarnDarInitLocation(nullptr), -1);
    // A pointer to a null hash is refused just like a null pointer, with the same message, hence
    // two copies of it.
    TLIBC_SZHASH *none = nullptr;
    EXPECT_EQ(TarnDarInitLocation(&none), -1);
    EXPECT_EQ(log.messages(), std::vector<std::string>(2, "bad parameter\n"));
}

TEST_F(WorkspaceTest, RealPathsOfARunShareTheProcessRunTime) {
    SetLocation("Public/reports");
    // The first use fixes the run time for the rest of the process, so the child keeps it away
    // from other tests. The child yields 0 when its expectations hold.
    EXPECT_EQ(InChild([this] {
                  ASSERT_EQ(TarnDarInitRealPath("p1", profile.address()), 0);
                  char runTime[128];
                  ASSERT_EQ(TarnDarGetTimeString(runTime, sizeof runTime), 0);
                  const std::string base = sharePath + "/reports/tarnreport";
                  const std::string time = runTime;
                  EXPECT_EQ(Get("real_path_profile"), base + "/p1");
                  // A run has two folder names with the same time: "tmp." and the time while it is
                  // running, the bare time once finished. The report path exists for both, the csv
                  // path only for the running one.
                  EXPECT_EQ(Get("real_path_date_final"), base + "/p1/" + time);
                  EXPECT_EQ(Get("real_path_report_final"), base + "/p1/" + time + "/report.html");
                  EXPECT_EQ(Get("real_path_date"), base + "/p1/tmp." + time);
                  EXPECT_EQ(Get("real_path_report"), base + "/p1/tmp." + time + "/report.html");
                  EXPECT_EQ(Get("real_path_csv"), base + "/p1/tmp." + time + "/csv");
                  ::usleep(1100 * 1000);
                  // The pause is longer than the one-second step of the time string. Had the clock
                  // been read again for p2, its folder would carry a later time than p1's.
                  SzHash other(TLIBCSzHashAlloc(512));
                  ASSERT_EQ(TarnDarInitRealPath("p2", other.address()), 0);
                  EXPECT_STREQ(TLIBCSzHashGetValue(other.get(), "real_path_date"),
                               (base + "/p2/tmp." + time).c_str());
                  EXPECT_TRUE(log.messages().empty());
              }),
              0);
}

TEST_F(WorkspaceTest, RealPathRefusals) {
    SetLocation("Nope");
    EXPECT_EQ(TarnDarInitRealPath("p1", profile.address()), -1);
    // The inner call logs the cause and the outer one adds its own line, so a bad location gives
    // two messages in this order.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"cannot get share path, share=Nope\n",
                                                        "get report location failed\n"}));
    SetLocation("Public");
    // The profile name becomes a folder below the base: "." would be the base itself, ".." and
    // "../p1" would lead out of it, and "a/b" would add a level.
    for (const char *bad : {"", ".", "..", "../p1", "a/b", "a[", "a\nb"}) {
        SCOPED_TRACE(bad);
        log.clear();
        EXPECT_EQ(TarnDarInitRealPath(bad, profile.address()), -1);
        EXPECT_EQ(log.messages(), std::vector<std::string>{"bad parameter\n"});
    }
    EXPECT_EQ(TarnDarInitRealPath(nullptr, profile.address()), -1);
    // Still missing although the location is now valid: a bad name is refused before the location
    // is put into the hash.
    EXPECT_EQ(Get("real_path_location"), "<absent>");
}

TEST_F(WorkspaceTest, PathsTooLongAreRefusedNotCut) {
    // The resolved location has 4095 - 5 = 4090 characters. The base adds the 11 of "/tarnreport"
    // and reaches 4101, which is over 4095.
    const std::string sub(4095 - sharePath.size() - 1 - 5, 'x');  // the location fits, base not
    SetLocation("Public/" + sub);
    EXPECT_EQ(TarnDarInitLocation(profile.address()), -1);
    // Paths are stored one by one, so what was set before the failure stays. A return of -1
    // therefore doesn't mean that the hash is unchanged.
    EXPECT_EQ(Get("real_path_location"), sharePath + "/" + sub);
    EXPECT_EQ(Get("real_path_base"), "<absent>");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"path too long, key=real_path_base\n"});
}

// The trace lines the call printed.
template <typename Call>
std::string StdoutOf(Call &&call) {
    ::testing::internal::CaptureStdout();
    call();
    std::fflush(stdout);
    return ::testing::internal::GetCapturedStdout();
}

TEST_F(WorkspaceTest, CreateTmpMakesTheRunFolders) {
    const std::string base = sharePath + "/tarnreport";
    // No key for the base is set; it has to be made as a parent of the lang folder.
    Set("real_path_lang", base + "/lang");
    Set("real_path_date", base + "/p1/tmp.2024-05-01_08-00-00");
    Set("real_path_csv", base + "/p1/tmp.2024-05-01_08-00-00/csv");
    const mode_t previous = ::umask(0);  // the modes are the program's, whatever the umask
    const int result = TarnDarReportCreateTmp("p1", profile.get());
    ::umask(previous);
    // Success is 1 and failure 0 here, unlike the Init functions, which return 0 and -1.
    EXPECT_EQ(result, 1);
    for (const std::string &folder :
         {base, base + "/lang", base + "/p1", base + "/p1/tmp.2024-05-01_08-00-00/csv"}) {
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
        // Parents made on the way must be as private as the folders named in the hash, so both
        // kinds are in the list.
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
    }
    EXPECT_TRUE(log.messages().empty());
}

// A folder of the report tree that another user replaced by a link, or owns, is refused and
// nothing is made through it.
TEST_F(WorkspaceTest, CreateTmpRefusesLinksAndOtherUsersFolders) {
    const std::string base = sharePath + "/tarnreport";
    const std::string victim = root.path() + "/victim";
    fs::create_directories(victim);
    fs::create_directories(base);
    // The link sits in the middle of the path to be made, where creating folders in the ordinary
    // way would follow it into victim.
    fs::create_directory_symlink(victim, base + "/p1");
    Set("real_path_location", sharePath);
    Set("real_path_lang", base + "/lang");
    Set("real_path_date", base + "/p1/tmp.2024-05-01_08-00-00");
    Set("real_path_csv", base + "/p1/tmp.2024-05-01_08-00-00/csv");
    EXPECT_EQ(TarnDarReportCreateTmp("p1", profile.get()), 0);
    EXPECT_TRUE(fs::is_empty(victim));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"report folder refused: " + base +
                                                       "/p1 is a symbolic link\n"});
    log.clear();
    // The link gives way to a real folder, so that the second half can fail only because of the
    // owner.
    fs::remove(base + "/p1");
    fs::create_directories(base + "/p1");
    // Only root can give a folder away. For other users the test is reported as skipped, though
    // the half above has been checked.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    ASSERT_EQ(::chown((base + "/p1").c_str(), 65534, 65534), 0);
    EXPECT_EQ(TarnDarReportCreateTmp("p1", profile.get()), 0);
    EXPECT_TRUE(fs::is_empty(base + "/p1"));
    ASSERT_EQ(log.messages().size(), 1u);
    // Only the start is compared, because what follows the bracket isn't fixed by this test.
    EXPECT_EQ(log.messages()[0].rfind(
                  "report folder refused: " + base + "/p1 belongs to another user (", 0),
              0u)
        << log.messages()[0];
}

// The keys are worked through in the order lang, date, csv. The lang folder is already made when
// the missing date key stops the call, and csv is not made although its key is set.
TEST_F(WorkspaceTest, CreateTmpStopsAtAMissingKey) {
    Set("real_path_lang", sharePath + "/tarnreport/lang");
    Set("real_path_csv", sharePath + "/tarnreport/p1/tmp.x/csv");
    EXPECT_EQ(TarnDarReportCreateTmp("p1", profile.get()), 0);
    EXPECT_TRUE(fs::is_directory(sharePath + "/tarnreport/lang"));
    EXPECT_FALSE(fs::exists(sharePath + "/tarnreport/p1"));
    EXPECT_EQ(TarnDarReportCreateTmp("", profile.get()), 0);
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"TLIBCSzHashGetValue failed [real_path_date]\n",
                                        "bad parameter\n"}));
}

TEST_F(WorkspaceTest, CleanTmpRemovesExactlyTheRunningFoldersOfTheProfile) {
    const std::string profileDir = sharePath + "/tarnreport/tmp.p";  // a profile named tmp.p
    const std::string outside = root.path() + "/outside";
    // Only the first of these is a running folder. The others each miss in one way: no time after
    // "tmp.", other text after it, no prefix, a deeper level, or a capital letter.
    for (const std::string &dir :
         {std::string("tmp.2024-05-01_08-00-00/csv"), std::string("tmp."),
          std::string("tmp.a\nkeep"), std::string("keep"), std::string("2024-01-02_03-04-05"),
          std::string("sub/tmp.deep"), std::string("Tmp.upper")}) {
        fs::create_directories(profileDir + "/" + dir);
    }
    WriteFile(profileDir + "/tmp.2024-05-01_08-00-00/report.html", "x");
    WriteFile(profileDir + "/tmp.file", "a file");
    WriteFile(outside + "/precious", "p");
    // The iterator below doesn't follow links to folders by default, so this shows up as a single
    // entry without the file behind it.
    fs::create_directory_symlink(outside, profileDir + "/tmp.link");
    Set("real_path_profile", profileDir);
    TarnDarReportCleanTmp("tmp.p", profile.get());
    std::vector<std::string> left;
    for (const auto &entry : fs::recursive_directory_iterator(profileDir))
        left.push_back(entry.path().string().substr(profileDir.size() + 1));
    // Directory order isn't defined, so the names are sorted. Digits come before capitals and
    // capitals before small letters, which is the order of the expected list.
    std::sort(left.begin(), left.end());
    // Only names a run gives its running folder go: "tmp." and a run time.
    EXPECT_EQ(left, (std::vector<std::string>{"2024-01-02_03-04-05", "Tmp.upper", "keep", "sub",
                                              "sub/tmp.deep", "tmp.", "tmp.a\nkeep", "tmp.file",
                                              "tmp.link"}));
    EXPECT_EQ(test::ReadFile(outside + "/precious"), "p");
    EXPECT_TRUE(log.messages().empty());
}

// A running folder's name planted as a link, another user's folder of that name, a link inside
// an own running folder, and a profile folder that is a link: none is followed, the victims
// keep everything, and only what this user made goes.
TEST_F(WorkspaceTest, CleanTmpNeverRemovesThroughALinkNorAnotherUsersFolder) {
    const std::string profileDir = sharePath + "/tarnreport/p1";
    const std::string victim = root.path() + "/victim";
    WriteFile(victim + "/tmp.keepme/data", "victim's");
    fs::create_directories(profileDir + "/tmp.2024-05-01_08-00-00");
    // This link goes along with the folder around it, but only the link: what it points to must
    // survive.
    fs::create_directory_symlink(victim, profileDir + "/tmp.2024-05-01_08-00-00/inside");
    fs::create_directory_symlink(victim, profileDir + "/tmp.2024-05-02_08-00-00");
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // Needs root to give the folder away; for other users this case and its message are left
        // out, and the rest still runs.
        fs::create_directories(profileDir + "/tmp.2024-05-03_08-00-00");
        ASSERT_EQ(::chown((profileDir + "/tmp.2024-05-03_08-00-00").c_str(), 65534, 65534), 0);
    }
    Set("real_path_profile", profileDir);
    TarnDarReportCleanTmp("p1", profile.get());
    EXPECT_FALSE(fs::exists(profileDir + "/tmp.2024-05-01_08-00-00"));
    EXPECT_TRUE(fs::is_symlink(profileDir + "/tmp.2024-05-02_08-00-00"));
    EXPECT_EQ(test::ReadFile(victim + "/tmp.keepme/data"), "victim's");
    std::vector<std::string> expected{"not removed: " + profileDir +
                                      "/tmp.2024-05-02_08-00-00 is a symbolic link\n"};
    if (asRoot) {
        EXPECT_TRUE(fs::is_directory(profileDir + "/tmp.2024-05-03_08-00-00"));
        expected.push_back("not removed: " + profileDir +
                           "/tmp.2024-05-03_08-00-00 belongs to another user\n");
    }
    std::vector<std::string> messages = log.messages();
    // Entries may be visited in any order, so the messages are sorted. The expected ones are
    // already in order, as 05-02 comes before 05-03.
    std::sort(messages.begin(), messages.end());
    EXPECT_EQ(messages, expected);

    log.clear();
    const std::string linkedBase = sharePath + "/linked";
    fs::create_directory_symlink(victim, linkedBase);
    Set("real_path_location", sharePath);
    // Now the profile folder itself is the link. One message covers the whole call, since the
    // entries behind the link aren't looked at.
    Set("real_path_profile", linkedBase);
    TarnDarReportCleanTmp("p1", profile.get());
    EXPECT_EQ(test::ReadFile(victim + "/tmp.keepme/data"), "victim's");
    EXPECT_EQ(log.messages(), std::vector<std::string>{"running folders not removed: " +
                                                       linkedBase + " is a symbolic link\n"});
}

TEST_F(WorkspaceTest, CleanTmpWithoutFolderOrKeyDoesNothing) {
    // A missing key or folder means there is nothing to clean, so neither is logged. Null
    // arguments are, and that message has no line break here, unlike the one from
    // TarnDarReportCreateTmp.
    TarnDarReportCleanTmp("p1", profile.get());
    Set("real_path_profile", sharePath + "/tarnreport/p1");  // not created yet
    TarnDarReportCleanTmp("p1", profile.get());
    EXPECT_TRUE(log.messages().empty());
    TarnDarReportCleanTmp(nullptr, profile.get());
    TarnDarReportCleanTmp("p1", nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>(2, "bad parameter"));
}

TEST_F(WorkspaceTest, LatestTimeDirPicksTheGreatestFinishedRun) {
    const std::string profileDir = sharePath + "/tarnreport/p1";
    // Month 13, day 32, hour 24, minute 60 and the trailing x each spoil a name that would
    // otherwise sort after the right answer. The run of 2025 is later still, but its prefix marks
    // it as unfinished.
    for (const char *name :
         {"2024-01-02_03-04-05", "2024-11-30_23-59-59", "tmp.2025-01-01_00-00-00",
          "2024-13-01_00-00-00", "latest", "2024-12-01_24-00-00", "2024-12-32_00-00-00",
          "2024-12-01_00-60-00", "2024-12-01_00-00-00x"}) {
        fs::create_directories(profileDir + "/" + name);
    }
    Set("real_path_profile", profileDir);
    char out[128];
    ASSERT_EQ(TarnDarGetLatestTimeDir(profile.get(), "p1", out, sizeof out), 0);
    EXPECT_STREQ(out, "2024-11-30_23-59-59");
    // Room for four characters and the terminator. A short buffer cuts the name and still returns
    // 0, so a caller needs at least 20 bytes for the 19 characters of a run time.
    char cut[5];
    ASSERT_EQ(TarnDarGetLatestTimeDir(profile.get(), "p1", cut, sizeof cut), 0);
    EXPECT_STREQ(cut, "2024");
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(WorkspaceTest, LatestTimeDirAmongManyRuns) {
    const std::string profileDir = sharePath + "/tarnreport/p1";
    // Makes 28 * 4 = 112 folders. Fields are padded with zeros, so text order is time order and
    // the answer is the last one made.
    for (int day = 1; day <= 28; ++day) {
        for (int hour = 0; hour < 4; ++hour) {
            char name[32];
            std::snprintf(name, sizeof name, "2024-02-%02d_%02d-00-00", day, hour);
            fs::create_directories(profileDir + "/" + name);
        }
    }
    Set("real_path_profile", profileDir);
    char out[128];
    ASSERT_EQ(TarnDarGetLatestTimeDir(profile.get(), "p1", out, sizeof out), 0);
    EXPECT_STREQ(out, "2024-02-28_03-00-00");
}

TEST_F(WorkspaceTest, LatestTimeDirFailures) {
    char out[128];
    EXPECT_EQ(TarnDarGetLatestTimeDir(profile.get(), "p1", out, sizeof out), -1);
    const std::string profileDir = sharePath + "/tarnreport/p1";
    Set("real_path_profile", profileDir);
    EXPECT_EQ(TarnDarGetLatestTimeDir(profile.get(), "p1", out, sizeof out), -1);
    EXPECT_EQ(TarnDarGetLatestTimeDir(nullptr, "p1", out, sizeof out), -1);
    EXPECT_EQ(TarnDarGetLatestTimeDir(profile.get(), "", out, sizeof out), -1);
    // One message per call, in the order of the calls: no key, no folder, null hash, bad name.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{"get profile path failed, profile[p1]\n",
                                        "failed to enum dir, path[" + profileDir + "]\n",
                                        "Bad parameters", "Bad parameters"}));
    log.clear();
    // The folder can be read but holds only an unfinished run. That is still -1, but without a
    // message, so a caller can't take silence for success.
    fs::create_directories(profileDir + "/tmp.2025-01-01_00-00-00");
    EXPECT_EQ(TarnDarGetLatestTimeDir(profile.get(), "p1", out, sizeof out), -1);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(WorkspaceTest, TmpDirIsTheFirstVolumeChosenOnce) {
    const std::string volumes = root.make("etc/tarn/volumes.conf");
    WriteFile(volumes, "[1]\n\tpath = /share/VOL1\n[2]\n\tpath = /share/VOL2\n");
    EXPECT_EQ(InChild([&] {
                  ASSERT_EQ(TarnDarSetEnv(), 0);
                  EXPECT_STREQ(std::getenv("TMPDIR"), "/share/VOL1");
                  // Volume 1 is gone and TMPDIR has been changed from outside, yet the second call
                  // puts the first choice back: the volume is remembered, the variable is set on
                  // every call.
                  WriteFile(volumes, "[2]\n\tpath = /share/VOL2\n");
                  ::setenv("TMPDIR", "/elsewhere", 1);
                  ASSERT_EQ(TarnDarSetEnv(), 0);
                  EXPECT_STREQ(std::getenv("TMPDIR"), "/share/VOL1");
              }),
              0);
    WriteFile(volumes, "");
    // A new child is needed because the choice lasts for the whole process. The parent never calls
    // TarnDarSetEnv, so this child starts without one.
    EXPECT_EQ(InChild([] {
                  ASSERT_EQ(TarnDarSetEnv(), 0);
                  EXPECT_STREQ(std::getenv("TMPDIR"), "/tmp");
              }),
              0);
}

}  // namespace
}  // namespace tarn
