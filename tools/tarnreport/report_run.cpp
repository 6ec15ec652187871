/*
 * Carries out one report run from profile to finished page. ReportRun loads the profile, works in
 * a folder named "tmp." plus the run time, scans the shares into a database there, looks for
 * duplicates, closes the database and writes the page. The last step renames the folder to its
 * final name, so a folder under a finished name holds a completed run. The steps share the profile
 * hash and the two folder names and fill the caller's facts as they go. Abandon removes the
 * running folder after a failure or an interruption.
 */
#include "report_run.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include <tarn/env.h>
#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/filetypes.h>
#include <tarnreport/options.h>

#include "default_root.h"
#include "exit_status.h"
#include "interruption.h"
#include "profile_hash.h"
#include "report_page.h"
#include "run_log.h"

namespace tarn::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";

// The result names the run's folder. With fixed widths and the largest unit first, such names sort
// by local time. It has a resolution of one second, which PrepareWorkspace has to allow for.
std::string TimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

constexpr uint64_t kNearlyFull = 256 * 1024;  // free bytes below which a write fails for room

// Whether the file system of folder has (nearly) no room left for this process.
bool NearlyFull(const std::string &folder) {
    struct statvfs status;
    // When the file system cannot be asked, the answer is no, so that a failure is not blamed on a
    // full disk without evidence.
    if (folder.empty() || ::statvfs(folder.c_str(), &status) != 0)
        return false;
    // f_bfree includes the blocks reserved for root, f_bavail leaves them out. Both count units of
    // f_frsize: with 4096 bytes each, 63 free blocks are 258048 bytes and count as nearly full, 64
    // are 262144 and do not.
    const uint64_t blocks = ::geteuid() == 0 ? status.f_bfree : status.f_bavail;
    return blocks * status.f_frsize < kNearlyFull;
}

// The cause of the last failure for a message that names it: the system's error that the
// library logged with it; a full file system under the run folder, which the library's
// messages do not always tell; else the library's message.
std::string Cause(const std::string &runFolder) {
    const std::string cause = LastLoggedCause();
    if (!cause.empty())
        return cause;
    if (NearlyFull(runFolder))
        return std::strerror(ENOSPC);
    const std::string failure = LastLoggedFailure();
    return failure.empty() ? "see the log" : failure;
}

// The limit the library applies to a duplicate_number value.
uint32_t DuplicateLimitOf(const std::string &value) {
    // No value gives 200, "300" gives 300, and "5000" or more gives 5000.
    if (value.empty())
        return 200;
    const long number = std::strtol(value.c_str(), nullptr, 10);
    return number >= 5000 ? 5000 : static_cast<uint32_t>(number);
}

class ReportRun {
  public:
    // Both arguments are kept as references, so they must outlive the run.
    ReportRun(const RunRequest &request, RunFacts &facts) : request_(request), facts_(facts) {}
    // The registered clean-up captures this object, so it has to be withdrawn before the object is
    // gone.
    ~ReportRun() { SetInterruptionCleanup(nullptr); }

    int Run();

  private:
    bool LoadProfile();
    bool PrepareWorkspace();
    bool OpenDatabase();
    int Collect();
    bool ConfirmDuplicates();
    bool WriteReport();
    bool Finish();
    void Abandon();
    int Fail(const std::string &step) const;

    const RunRequest &request_;
    RunFacts &facts_;
    HashPtr profile_ = NewHash();
    HashPtr fileTypes_ = NewHash();
    std::string runFolder_;    // the running folder, "tmp." and the run time
    std::string finalFolder_;  // its name once finished
    // Set once the folder has its final name; from then on Abandon leaves it alone.
    bool finished_ = false;
};

// Returns the exit status so that a step with an int result can report and leave in one statement.
// The steps with a bool result ignore it and return false.
int ReportRun::Fail(const std::string &step) const {
    std::fprintf(stderr, "tarnreport: %s failed: %s\n", step.c_str(), Cause(runFolder_).c_str());
    return kExitFailed;
}

bool ReportRun::LoadProfile() {
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    // The call gets the address of the handle and may replace it. profile_ therefore gives up
    // ownership first and takes back whatever pointer comes out.
    TLIBC_SZHASH *handle = profile_.release();
    const int loaded = TLIBCFileGetSection(config.c_str(), request_.profile.c_str(), &handle);
    profile_.reset(handle);
    if (loaded < 0) {
        std::fprintf(stderr, "tarnreport: profile '%s' does not exist\n", request_.profile.c_str());
        return false;
    }
    return true;
}

// The run's folders below the report location's profile folder; the run time names them,
// and a run never takes the name of a finished one.
bool ReportRun::PrepareWorkspace() {
    const std::string base =
        tarn::platform::ResolvePath(std::string("/") + kReportShare) + "/tarnreport";
    const std::string profileFolder = base + "/" + request_.profile;
    std::time_t now = std::time(nullptr);
    // Two runs within one second would get the same name, so this waits in steps of 200 ms until
    // the clock gives a free one.
    while (fs::exists(profileFolder + "/" + TimeText(now))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        now = std::time(nullptr);
    }
    const std::string time = TimeText(now);
    runFolder_ = profileFolder + "/tmp." + time;
    finalFolder_ = profileFolder + "/" + time;
    std::error_code failure;
    if (fs::exists(profileFolder, failure)) {
        for (const auto &entry : fs::directory_iterator(profileFolder, failure)) {
            const std::string name = entry.path().filename().string();
            // Clears running folders that earlier runs left behind, those ending in ".abandoned"
            // included. is_directory follows links, so the separate link test keeps a linked
            // folder out of the removal.
            if (name.rfind("tmp.", 0) == 0 && entry.is_directory() && !entry.is_symlink())
                fs::remove_all(entry.path(), failure);
        }
    }
    // Registered once runFolder_ is set but before the folder is created, so that an interruption
    // in between still removes what exists.
    SetInterruptionCleanup([this] { Abandon(); });
    fs::create_directories(runFolder_ + "/csv", failure);
    if (failure) {
        std::fprintf(stderr, "tarnreport: cannot create %s: %s\n", runFolder_.c_str(),
                     failure.message().c_str());
        return false;
    }
    // The log lies inside the run folder, so it can be opened only after the folder has been
    // created, and it moves with the folder at the end.
    if (!OpenRunLogFile(runFolder_ + "/log.txt")) {
        std::fprintf(stderr, "tarnreport: cannot write %s/log.txt: %s\n", runFolder_.c_str(),
                     std::strerror(errno));
        return false;
    }
    // These paths go into the hash in memory, not into the configuration file. They point into the
    // running folder and must be set before OpenDatabase and the later steps hand the hash to the
    // library.
    SetKey(profile_, "real_path_date", runFolder_);
    SetKey(profile_, "real_path_report", runFolder_ + "/report.html");
    SetKey(profile_, "real_path_csv", runFolder_ + "/csv");
    return true;
}

bool ReportRun::OpenDatabase() {
    // Collect builds its collector from this table, so it has to be filled before the scan starts.
    if (WithHandle(fileTypes_, TarnDarInitFileTypeHash) != 0) {
        Fail("loading the file types");
        return false;
    }
    if (DBInit(profile_.get(), TARNBDB_OPEN_CREATE, runFolder_.c_str()) != 0) {
        Fail("creating the scan database");
        return false;
    }
    // Just the text "false" turns the search off; any other value leaves it on.
    facts_.duplicatesSearched = GetKey(profile_, "duplicate_dupfind") != "false";
    SetDupFinder(facts_.duplicatesSearched ? 1 : 0);
    SetClassifier(profile_.get());
    if (InitDBInfoFile(profile_.get()) != 0) {
        Fail("writing the INFO file");
        return false;
    }
    return true;
}

int ReportRun::Collect() {
    Collector collector(fileTypes_.get());
    WalkOptions walk;
    walk.threads = request_.threads;
    for (const auto &[name, path] : request_.shares) {
        collector.BeginShare(name);
        // The collector counts across all shares, so a share's own figures are the difference. If
        // 100 files were counted before and 140 after, this share has 40.
        const CollectionCounts before = collector.Counts();
        WalkTree(path, collector, walk);
        ScannedShare share{name, path, collector.Counts()};
        share.counts.folders -= before.folders;
        share.counts.files -= before.files;
        share.counts.bytes -= before.bytes;
        facts_.shares.push_back(share);
    }
    const CollectionCounts &counts = collector.Counts();
    facts_.skippedItems = counts.unreadableFolders;
    // Unreadable folders merely mark the run as incomplete. Files or commits the database refused
    // make it fail, as the report would otherwise rest on a scan with gaps.
    if (counts.refusedFiles != 0 || counts.refusedCommits != 0)
        return Fail("storing the scan");
    return kExitComplete;
}

bool ReportRun::ConfirmDuplicates() {
    // The request's choice wins over the profile's. Without one, the comparison is full unless the
    // profile says "sampled".
    facts_.fullComparison =
        request_.fullComparison.value_or(GetKey(profile_, kComparisonKey) != "sampled");
    facts_.duplicateLimit = DuplicateLimitOf(GetKey(profile_, "duplicate_number"));
    // The mode and the limit are set before this return because WriteReport passes them on even
    // when nothing is searched.
    if (!facts_.duplicatesSearched)
        return true;
    if (FindDuplicate(profile_.get(), 0) != 0) {
        Fail("the duplicate sample pass");
        return false;
    }
    if (facts_.fullComparison) {
        // The content pass follows the sample pass and runs for a full comparison only. INFO gets
        // its mark after this pass has succeeded, so the mark does not stand for a comparison that
        // broke off.
        if (FindDuplicate(profile_.get(), 1) != 0) {
            Fail("the duplicate content pass");
            return false;
        }
        const std::string info = runFolder_ + "/INFO";
        if (TLIBCFileSetKeyValue(info.c_str(), "full_comparison", "true", "%s=\"%s\"\n") != 0) {
            Fail("writing the INFO file");
            return false;
        }
    }
    return true;
}

bool ReportRun::WriteReport() {
    ReportPageInput input;
    input.databaseFolder = runFolder_;
    input.profile = request_.profile;
    // The page shows the final folder's name, such as "2026-12-24_16-05-00", though it is written
    // while the folder still has its "tmp." name.
    input.runTime = fs::path(finalFolder_).filename().string();
    input.skippedItems = facts_.skippedItems;
    input.duplicatesSearched = facts_.duplicatesSearched;
    input.fullComparison = facts_.fullComparison;
    input.duplicateLimit = facts_.duplicateLimit;
    input.csvLists = PageCsvLists(runFolder_ + "/csv");
    const std::string page = runFolder_ + "/report.html";
    std::ofstream out(page, std::ios::binary | std::ios::trunc);
    std::string error;
    // A file that could not be opened leaves error empty, and the message then falls back to
    // errno.
    if (!out || WriteReportPage(input, out, error) != 0) {
        std::fprintf(stderr, "tarnreport: writing the report page failed: %s\n",
                     error.empty() ? std::strerror(errno) : error.c_str());
        return false;
    }
    // Closing writes the last buffered bytes. The destructor would do that too, but a failure
    // there would go unnoticed.
    out.close();
    if (!out) {
        std::fprintf(stderr, "tarnreport: writing %s failed: %s\n", page.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

// Gives the running folder its finished name, which no other folder may already hold.
bool ReportRun::Finish() {
    // Held until finished_ is set, so that code taking the same lock sees the rename and the flag
    // change together.
    std::lock_guard<std::mutex> lock(StepLock());
    CloseRunLogFile();
    // PrepareWorkspace checked the name at the start of the run, and it may have been taken since.
    // RENAME_NOREPLACE makes the check and the rename one step, so an existing folder is not
    // replaced.
    if (::renameat2(AT_FDCWD, runFolder_.c_str(), AT_FDCWD, finalFolder_.c_str(),
                    RENAME_NOREPLACE) != 0) {
        std::fprintf(stderr, "tarnreport: cannot rename %s to %s: %s\n", runFolder_.c_str(),
                     finalFolder_.c_str(), std::strerror(errno));
        return false;
    }
    finished_ = true;
    // The caller learns the paths only after the rename, when they exist.
    facts_.runFolder = finalFolder_;
    facts_.reportPage = finalFolder_ + "/report.html";
    return true;
}

// What an interrupted or failed run leaves: nothing under a finished name, and the running
// folder goes now (the next run's clean-up would remove it otherwise). On an interruption the
// run's own thread still writes: the folder first moves aside, still named "tmp.", so that
// nothing new can be created in it by its path while it is removed.
void ReportRun::Abandon() {
    // With an empty runFolder_ no workspace was chosen yet, and there is nothing to remove.
    if (finished_ || runFolder_.empty())
        return;
    CloseRunLogFile();
    std::error_code failure;
    const std::string removed = runFolder_ + ".abandoned";
    // If the move fails, the folder is removed under its old name. Both choices are existing
    // strings, so the reference stays valid.
    const std::string &folder =
        ::rename(runFolder_.c_str(), removed.c_str()) == 0 ? removed : runFolder_;
    // An error is not reported here; the remains still begin with "tmp.", which the next run of
    // the profile looks for.
    fs::remove_all(folder, failure);
}

int ReportRun::Run() {
    facts_.profile = request_.profile;
    // A missing profile is a usage error and comes before any folder is made, so there is nothing
    // to clean up.
    if (!LoadProfile())
        return kExitUsage;
    if (!PrepareWorkspace() || !OpenDatabase()) {
        Abandon();
        return kExitFailed;
    }
    const int collected = Collect();
    // The duplicate passes work on the stored scan, so they are skipped when storing it failed.
    const bool confirmed = collected == kExitComplete && ConfirmDuplicates();
    if (collected == kExitComplete && confirmed)
        TrimFileDB();
    // The database is closed after failed steps as well, before Abandon removes its folder and
    // before WriteReport has the page writer open it again.
    const bool closed = DBClose() == 0;
    if (collected != kExitComplete || !confirmed || !closed) {
        // The earlier steps print their own failure, so the closing is reported only when it is
        // the first thing to go wrong.
        if (!closed && collected == kExitComplete && confirmed)
            Fail("closing the scan database");
        Abandon();
        return kExitFailed;
    }
    if (!WriteReport() || !Finish()) {
        Abandon();
        return kExitFailed;
    }
    // A complete report with unreadable items still gets its own status, so a caller can tell it
    // from a full one.
    return facts_.skippedItems != 0 ? kExitSkipped : kExitComplete;
}

}  // namespace

// The run object lives for this call alone; leaving it withdraws the interruption clean-up on
// every path.
int RunReport(const RunRequest &request, RunFacts &facts) {
    ReportRun run(request, facts);
    return run.Run();
}

}  // namespace tarn::tool
