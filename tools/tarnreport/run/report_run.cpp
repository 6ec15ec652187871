#include "run/report_run.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <thread>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarn/tlibc.h>
#include <tarn/trusted_folders.h>
#include <tarnreport/collection.h>
#include <tarnreport/delivery.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/filetypes.h>
#include <tarnreport/hash_cache.h>
#include <tarnreport/language.h>
#include <tarnreport/options.h>
#include <tarnreport/rendering.h>
#include <tarnreport/run_manifest.h>
#include <tarnreport/shares.h>
#include <tarnreport/status.h>
#include <tarnreport/time_list.h>
#include <tarnreport/workspace.h>

#include "base/exit_status.h"
#include "base/failure_cause.h"
#include "base/message_stream.h"
#include "base/profile_hash.h"
#include "base/progress_line.h"
#include "common/name_escape.h"
#include "fleet/export_record.h"
#include "fleet/fleet_growth.h"
#include "fleet/fleet_target.h"
#include "model/folder_file_table.h"
#include "model/report_data.h"
#include "model/run_diff.h"
#include "page/report_page.h"
#include "run/duplicates_csv.h"
#include "run/interruption.h"
#include "run/pass_progress.h"
#include "run/run_check.h"
#include "run/run_folders.h"
#include "run/run_log.h"
#include "run/run_log_lines.h"
#include "run/run_retention.h"
#include "setup/default_root.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

namespace fs = std::filesystem;

constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";

// The run's time, as the library keeps it, in seconds since 1970; 0 when it cannot be read.
std::time_t RunTimeSeconds() {
    char seconds[32] = "";
    if (TarnDarGetTimeSecond(seconds, sizeof seconds) != 0)
        return 0;
    return static_cast<std::time_t>(std::strtoll(seconds, nullptr, 10));
}

std::string TimeText(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &local);
    return text;
}

constexpr int kLockAttempts = 10;  // 10 ms apart: a status probe is long gone after them

// The cause of a failed platform call that the tool made itself: the system's error it left
// (errno cleared before the call), else what the platform recorded.
std::string CauseOfCall(int error) {
    return error != 0 ? std::strerror(error) : PlatformCause();
}

// A descriptor closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(-1); }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

class ReportRun {
  public:
    ReportRun(const RunRequest &request, RunOutcome &outcome)
        : request_(request), outcome_(outcome) {}
    ~ReportRun();

    int Run();

  private:
    bool LoadProfile();
    bool PrepareWorkspace();
    bool OpenDatabase();
    int Collect();
    bool ConfirmDuplicates();
    void ReportLostCandidates();
    bool RunDuplicatePasses();
    void BeginHashCache();
    void EndHashCache();
    void ExportIfAsked();
    bool WriteReport();
    bool Finish();
    int ExitStatusOfFinishedRun() const;
    void Abandon();
    void AbandonNow();
    void SendReportMail();
    std::optional<SinceLastRun> ChangesSincePreviousRun(const ReportData &data) const;
    void KeepNewestRuns();
    void Say(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    int Failed();
    int ExportFailed();
    void PublishExport();
    void RecordExportFailure(const std::string &folder, const std::string &cause);
    void ExportFailedWith(const std::string &folder, const std::string &error);
    std::vector<std::pair<std::string, std::string>> SelectedShares() const;
    bool ProfileSharesExist() const;
    bool OpenProfileFolder();
    bool LockProfileFolder();
    int OpenRunFolder() const;
    bool WriteManifest();
    bool ProtectRunFolder();
    void StartCollectStatus();
    bool CollectStatusWritten();
    int Fail(const std::string &step) const;
    double SecondsSinceStart() const;

    const RunRequest &request_;
    RunOutcome &outcome_;
    HashPtr profile_ = NewHash();
    HashPtr fileTypes_ = NewHash();
    std::string RunName() const;

    std::string runFolder_;    // the running folder, "tmp." and the run time
    std::string finalFolder_;  // its name once finished
    bool finished_ = false;
    bool statusWritten_ = false;  // the status file names this run (or is about to)
    RunIdentity exportRun_;       // the run as the fleet names it
    PendingRun pendingExport_;    // its row in runs, sent once the run is finished
    bool exportRowsSent_ = false;
    UniqueFd profileFolder_;     // the profile folder, locked while this run lasts
    std::thread collectStatus_;  // writes "collect_data" while the collection starts
    bool collectStatusOk_ = true;
    std::string collectStatusError_;
    mutable std::string reason_;  // what the last message said went wrong
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

ReportRun::~ReportRun() {
    CollectStatusWritten();
    SetInterruptionCleanup(nullptr);
}

// A message on standard error; the last one that is not a note is the reason a failure mail
// gives. It is formatted whole, however long the paths it names (a deep folder's is longer
// than 4096 bytes): cut, it would lose its cause and its line end.
void ReportRun::Say(const char *format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    StandardError().Write("tarnreport: " + text);
    if (text.rfind("note: ", 0) != 0) {
        reason_ = text;
        while (!reason_.empty() && reason_.back() == '\n')
            reason_.pop_back();
    }
}

double ReportRun::SecondsSinceStart() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

// A line of the run's own for log.txt and the system log.
void LogRunLine(const std::string &line) {
    TLIBLogSetByVA("tarnreport", 6, line.c_str(), 0);
}

int ReportRun::Fail(const std::string &step) const {
    Say("%s failed: %s\n", step.c_str(), LibraryCause().c_str());
    return kExitFailed;
}

bool ReportRun::LoadProfile() {
    const std::string config = tarn::platform::ResolvePath(kConfigFile);
    TLIBC_SZHASH *handle = profile_.release();
    const int loaded = TLIBCFileGetSection(config.c_str(), request_.profile.c_str(), &handle);
    profile_.reset(handle);
    if (loaded < 0) {
        Say("profile '%s' does not exist\n", request_.profile.c_str());
        return false;
    }
    return true;
}

// The run's folders in the report tree, named by the run time. The run time is taken at the
// first use, here, and a run never takes the name of a finished one: when a run of the
// profile finished within this second, the run starts at the next.
bool ReportRun::PrepareWorkspace() {
    if (WithHandle(profile_, TarnDarInitLocation) != 0) {
        Say("no report location: %s (see report_location in %s)\n", LibraryCause().c_str(),
            tarn::platform::ResolvePath(kConfigFile).c_str());
        return false;
    }
    const std::string profileFolder = GetKey(profile_, "real_path_base") + "/" + request_.profile;
    while (fs::exists(profileFolder + "/" + TimeText(std::time(nullptr))))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (WithHandle(profile_, [this](TLIBC_SZHASH **handle) {
            return TarnDarInitRealPath(request_.profile.c_str(), handle);
        }) != 0) {
        Say("cannot derive the run's folders: %s\n", LibraryCause().c_str());
        return false;
    }
    const bool running = TarnDarProfileRunning(request_.profile.c_str()) != 0;
    if (!running && !OpenProfileFolder())
        return false;
    if (running || !LockProfileFolder()) {
        Say("profile '%s' is running in another process\n", request_.profile.c_str());
        return false;
    }
    runFolder_ = GetKey(profile_, "real_path_date");
    finalFolder_ = GetKey(profile_, "real_path_date_final");
    TarnDarReportCleanTmp(request_.profile.c_str(), profile_.get());
    // Set before the folder is made: a signal that comes once it exists must remove it.
    SetInterruptionCleanup([this] { Abandon(); });
    {
        std::lock_guard<std::mutex> lock(StepLock());
        if (TarnDarReportCreateTmp(request_.profile.c_str(), profile_.get()) != 1 ||
            !fs::is_directory(GetKey(profile_, "real_path_csv"))) {
            Say("cannot create %s: %s\n", runFolder_.c_str(), LibraryCause().c_str());
            return false;
        }
    }
    TarnDarSetEnv();
    if (!OpenRunLogFile(runFolder_ + "/log.txt")) {
        Say("cannot write %s/log.txt: %s\n", runFolder_.c_str(), std::strerror(errno));
        return false;
    }
    StartCollectStatus();
    return true;
}

// The profile's folder, made where missing and opened down from the report location without
// following a link (the report tree lies in a share that other users may write); it is held
// open for the run, which renames and removes its own folder through it. False after the
// message when a folder of the tree is refused.
bool ReportRun::OpenProfileFolder() {
    profileFolder_.reset(TarnDarOpenReportFolder(profile_.get(), "real_path_profile", 1));
    if (!profileFolder_) {
        Say("cannot use the report tree: %s\n", LibraryCause().c_str());
        return false;
    }
    return true;
}

// Runs of one profile exclude each other by an exclusive lock of the profile's folder, taken
// before anything in it is cleaned and held until the process ends, so that a second run is
// refused from the first moment of the first (its status line appears only about a second
// later). False when another process holds it. `status` takes the lock shared for an instant
// to learn whether a run holds it: a lock held that briefly is waited for, one held by another
// run is not.
bool ReportRun::LockProfileFolder() {
    for (int attempt = 0; ::flock(profileFolder_.get(), LOCK_EX | LOCK_NB) != 0;) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return true;
        if (++attempt == kLockAttempts)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The status "collect_data" is written on a thread of its own: its lock pauses a second after
// every attempt, and the collection need not wait for that. Status updates and the step that
// an interruption must not cut exclude each other; an interruption that comes first writes
// "fail" and ends the process before this update could follow it.
void ReportRun::StartCollectStatus() {
    {
        std::lock_guard<std::mutex> lock(StepLock());
        statusWritten_ = true;
    }
    collectStatus_ = std::thread([this] {
        std::lock_guard<std::mutex> lock(StepLock());
        collectStatusOk_ = TarnDarStatusUpdate(request_.profile.c_str(), "collect_data") == 0;
        if (!collectStatusOk_)
            collectStatusError_ = LibraryCause();
    });
}

// Waits for the status "collect_data"; false after the message when it was not recorded. Every
// later status update waits for it first, so that the file ends with the run's last status.
bool ReportRun::CollectStatusWritten() {
    if (collectStatus_.joinable()) {
        collectStatus_.join();
        if (!collectStatusOk_) {
            Say("cannot record the status collect_data: %s\n", collectStatusError_.c_str());
        }
    }
    return collectStatusOk_;
}

bool ReportRun::OpenDatabase() {
    if (WithHandle(fileTypes_, TarnDarInitFileTypeHash) != 0) {
        Fail("loading the file types");
        return false;
    }
    if (DBInit(profile_.get(), TARNBDB_OPEN_CREATE, runFolder_.c_str()) != 0) {
        Fail("creating the scan database");
        return false;
    }
    outcome_.facts.duplicatesSearched = GetKey(profile_, "duplicate_dupfind") != "false";
    SetDupFinder(outcome_.facts.duplicatesSearched ? 1 : 0);
    SetClassifier(profile_.get());
    if (InitDBInfoFile(profile_.get()) != 0) {
        Fail("writing the INFO file");
        return false;
    }
    return true;
}

// The shares the profile selects, in the platform's order, with the paths they are read at.
std::vector<std::pair<std::string, std::string>> ReportRun::SelectedShares() const {
    std::vector<std::pair<std::string, std::string>> shares;
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    if (list == nullptr || TARNShareEnum(&list, TARN_SHARE_ENUM_ALL) < 0) {
        TLIBCSzListFree(list);
        return shares;
    }
    for (int i = 0; i < list->nCount; ++i) {
        const char *name = TLIBCSzListGet(list, i);
        if (TarnDarMatchShare(profile_.get(), name) != 1)
            continue;
        char path[4096] = "";
        if (TarnDarGetShareRealPath(name, path, sizeof path) == 0 && path[0] != '\0')
            shares.emplace_back(name, path);
    }
    TLIBCSzListFree(list);
    return shares;
}

// Names an entry that could not be read, on standard error and in the log, as it is met;
// what was left out on purpose is listed in the summary.
void ReportIssue(const CollectionIssue &issue) {
    if (issue.error == 0)
        return;
    const std::string text = std::string(DescribeStep(issue.step)) + " " + EscapeName(issue.path) +
                             ": " + std::strerror(issue.error);
    StandardError().Write("tarnreport: " + text + "\n");
    TLIBLogSetByVA("tarnreport", 2, text.c_str(), 0);
}

// The walk's progress line: folders, files, bytes and the rate.
std::unique_ptr<ProgressLine> WalkProgress(const Collector &collector) {
    const auto start = std::chrono::steady_clock::now();
    return std::make_unique<ProgressLine>([&collector, start] {
        const CollectionProgress &progress = collector.Progress();
        const uint64_t files = progress.files.load(std::memory_order_relaxed);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return "scanning: " +
               Counted(progress.folders.load(std::memory_order_relaxed), "folder", "folders") +
               ", " + Counted(files, "file", "files") + ", " +
               HumanBytes(progress.bytes.load(std::memory_order_relaxed)) + ", " +
               GroupedNumber(seconds > 0 ? static_cast<uint64_t>(files / seconds) : 0) + " files/s";
    });
}

// Every share the profile's limit_share names is registered: a report of a share that is gone
// would be an empty report called a success.
bool ReportRun::ProfileSharesExist() const {
    const std::string limit = GetKey(profile_, "limit_share");
    if (limit.empty())
        return true;
    TLIBC_SZLIST *named = TLIBCSzListAlloc(512);
    TLIBC_SZLIST *registered = TLIBCSzListAlloc(512);
    bool exist = named != nullptr && registered != nullptr &&
                 TLIBCStrTok(limit.c_str(), ",", &named) >= 0 &&
                 TARNShareEnum(&registered, TARN_SHARE_ENUM_ALL) >= 0;
    for (int i = 0; exist && i < named->nCount; ++i) {
        const std::string name = TLIBCSzListGet(named, i);
        bool found = false;
        for (int j = 0; !found && j < registered->nCount; ++j)
            found = ::strcasecmp(name.c_str(), TLIBCSzListGet(registered, j)) == 0;
        if (!found) {
            Say("share '%s' does not exist (limit_share of profile '%s')\n",
                EscapeName(name).c_str(), request_.profile.c_str());
            exist = false;
        }
    }
    TLIBCSzListFree(named);
    TLIBCSzListFree(registered);
    return exist;
}

int ReportRun::Collect() {
    if (!ProfileSharesExist())
        return kExitFailed;
    CollectorOptions options;
    options.threads = request_.threads;
    const std::string reportTree = GetKey(profile_, "real_path_base");
    options.excludedPaths = {reportTree};
    if (const std::string names = GetKey(profile_, kSkipNamesKey); !names.empty())
        options.skippedNames = ParsePatternList(names);
    options.flagPatterns = ParsePatternList(GetKey(profile_, "flag_patterns"));
    options.excludePatterns = ParsePatternList(GetKey(profile_, kExcludePatternsKey));
    Collector collector(fileTypes_.get(), options);
    collector.OnIssue(ReportIssue);
    const std::string folderFilesPath = runFolder_ + "/" + kFolderFileTableName;
    FolderFileTableWriter folderFiles;
    errno = 0;
    if (!folderFiles.Create(folderFilesPath)) {
        Say("cannot create %s: %s\n", EscapeName(folderFilesPath).c_str(),
            CauseOfCall(errno).c_str());
        return kExitFailed;
    }
    collector.SetFolderFileTable(&folderFiles);
    {
        const auto progress = WalkProgress(collector);
        for (const auto &[name, path] : SelectedShares()) {
            if (reportTree == path || reportTree.rfind(path + "/", 0) == 0) {
                Say("note: the report tree %s lies in the share %s; it is not scanned\n",
                    EscapeName(reportTree).c_str(), EscapeName(name).c_str());
            }
            if (!collector.CollectShare(name, path))
                break;
        }
    }
    errno = 0;
    if (!folderFiles.Finish()) {
        Say("cannot write %s: %s\n", EscapeName(folderFilesPath).c_str(),
            CauseOfCall(errno).c_str());
        return kExitFailed;
    }
    for (const ShareCounts &share : collector.Shares())
        outcome_.shares.push_back(share);
    for (const CollectionIssue &issue : collector.Skipped())
        outcome_.skipped.push_back({issue.path, issue.reason});
    const CollectionCounts &counts = collector.Counts();
    outcome_.facts.unreadable = counts.errors;
    outcome_.facts.excludedFiles = counts.excludedFiles;
    outcome_.facts.excludedFolders = counts.excludedFolders;
    outcome_.facts.allocatedBytes = counts.allocatedBytes;
    if (collector.Failed()) {
        const CollectionFailure &failure = collector.Failure();
        Say("the scan stopped: the library refused %s for %s: %s\n", failure.call.c_str(),
            EscapeName(failure.path).c_str(), failure.cause.c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

// Names the candidates that the last pass could not hash, on standard error and in the log,
// and counts them: they are missing from the groups.
void ReportRun::ReportLostCandidates() {
    const int count = DuplicateLostCount();
    for (int i = static_cast<int>(outcome_.facts.duplicateFilesLost); i < count; ++i) {
        int kind = 0;
        const char *path = DuplicateLostFile(i, &kind);
        if (path == nullptr)
            break;
        const char *what = kind == TARN_DUP_VANISHED  ? "vanished"
                           : kind == TARN_DUP_CHANGED ? "changed"
                                                      : "could not be read";
        const std::string text = std::string("duplicate candidate ") + what +
                                 " since the walk, left out of the groups: " + EscapeName(path);
        StandardError().Write("tarnreport: " + text + "\n");
        TLIBLogSetByVA("tarnreport", 2, text.c_str(), 0);
    }
    outcome_.facts.duplicateFilesLost = static_cast<uint64_t>(count);
}

bool ReportRun::ConfirmDuplicates() {
    outcome_.facts.fullComparison =
        request_.fullComparison.value_or(GetKey(profile_, kComparisonKey) != "sampled");
    outcome_.facts.duplicateLimit = TarnDarDuplicateLimit(profile_.get());
    outcome_.facts.duplicateComplete = GetKey(profile_, kCompleteKey) == "true";
    if (!outcome_.facts.duplicatesSearched)
        return true;
    BeginHashCache();
    const bool passed = RunDuplicatePasses();
    EndHashCache();
    return passed;
}

// Hashes of earlier runs are reused unless the run or its profile says otherwise; a cache that
// cannot be used leaves the run to hash everything.
void ReportRun::BeginHashCache() {
    if (!request_.hashCache.value_or(GetKey(profile_, kHashCacheKey) != "false"))
        return;
    HashCacheReport report;
    if (!HashCache::Begin(HashCache::DefaultPath(), report) || !report.note.empty()) {
        Say("note: %s%s\n", report.note.c_str(),
            report.used ? "" : "; the run goes on without caching");
    }
}

// Saves what the passes learned and says in the log how much the cache saved.
void ReportRun::EndHashCache() {
    HashCacheReport report;
    const bool saved = HashCache::End(report);
    if (!saved || !report.note.empty())
        Say("note: %s\n", report.note.c_str());
    if (report.reused + report.computed == 0 && saved)
        return;
    const std::string line = "hash cache: " + GroupedNumber(report.reused) + " hashes reused, " +
                             GroupedNumber(report.computed) + " computed, " +
                             GroupedNumber(report.entries) + " entries kept";
    TLIBLogSetByVA("tarnreport", 6, line.c_str(), 0);
}

// The passes' progress line shows what the library's progress hook tells.
bool ReportRun::RunDuplicatePasses() {
    const PassProgress passes;
    const ProgressLine line([&passes] { return passes.Line(); });
    if (FindDuplicate(profile_.get(), 0) != 0) {
        Fail("the duplicate sample pass");
        return false;
    }
    ReportLostCandidates();
    if (outcome_.facts.fullComparison) {
        if (FindDuplicate(profile_.get(), 1) != 0) {
            Fail("the duplicate content pass");
            return false;
        }
        ReportLostCandidates();
        const std::string info = runFolder_ + "/INFO";
        errno = 0;
        if (TLIBCFileSetKeyValue(info.c_str(), "full_comparison", "true", "%s=\"%s\"\n") != 0) {
            Say("writing the INFO file failed: %s\n", CauseOfCall(errno).c_str());
            return false;
        }
    }
    TARN_DUPLICATES_LEFT left{};
    TarnDarDuplicatesLeft(&left);
    outcome_.facts.duplicateSetsLeft = left.setsLeft;
    outcome_.facts.duplicateFilesLeft = left.filesLeft;
    return true;
}

// A profile with an export URL sends the run to the fleet's server while its file table still
// holds every file. A failed export fails only the export: the report goes on.
void ReportRun::ExportIfAsked() {
    outcome_.exportUrl = GetKey(profile_, kExportUrlKey);
    if (outcome_.exportUrl.empty())
        return;
    const std::time_t runTime = RunTimeSeconds();
    if (runTime <= 0) {
        outcome_.exportError = "the run time cannot be read";
        return;
    }
    const RunIdentity run{FleetServerName({}, request_.profile), request_.profile, runTime,
                          TimeZoneAt(runTime)};
    ExportCounts counts;
    std::string error;
    exportRun_ = run;
    if (ExportRunningRun(outcome_.exportUrl, FleetTimeout(request_.profile), run,
                         outcome_.facts.fullComparison, runFolder_, counts, pendingExport_,
                         error)) {
        outcome_.exportedRows = counts.rows + 1;
        for (const std::string &shard : counts.unavailableShards)
            Say("note: %s does not answer: the fleet's node keeps the rows for it and sends "
                "them once it is back\n",
                shard.c_str());
        if (!counts.savedFilesProblem.empty())
            Say("note: the complete file list is not kept for a later export: %s\n",
                counts.savedFilesProblem.c_str());
        if (!counts.hashesProblem.empty())
            Say("note: the files were exported without their content hashes: %s\n",
                counts.hashesProblem.c_str());
        // Until the finished run is visible in the fleet, it counts as not exported: a run
        // killed in between is sent again by 'export --retry'.
        RecordExportFailure(runFolder_, "the run ended before the fleet showed it");
        exportRowsSent_ = true;
        return;
    }
    ExportFailedWith(runFolder_, error);
}

// Makes the finished run visible in the fleet: its row in runs goes after its finished folder.
void ReportRun::PublishExport() {
    if (!exportRowsSent_)
        return;
    std::string error;
    if (PublishRunningRun(outcome_.exportUrl, FleetTimeout(request_.profile), exportRun_,
                          pendingExport_, error)) {
        if (!ClearExportFailed(finalFolder_))
            Say("note: %s/%s cannot be removed: %s\n", finalFolder_.c_str(), kExportFailedFile,
                std::strerror(errno));
        return;
    }
    ExportFailedWith(finalFolder_, error);
}

void ReportRun::RecordExportFailure(const std::string &folder, const std::string &cause) {
    if (!MarkExportFailed(folder, cause))
        Say("note: %s/%s cannot be written: %s\n", folder.c_str(), kExportFailedFile,
            std::strerror(errno));
}

// The export failed: said, logged, and recorded in the run folder for status and retry.
void ReportRun::ExportFailedWith(const std::string &folder, const std::string &error) {
    outcome_.exportError = error.empty() ? "the export failed" : error;
    const std::string line =
        "the export to " + outcome_.exportUrl + " failed: " + outcome_.exportError;
    TLIBLogSetByVA("tarnreport", 2, line.c_str(), 0);
    RecordExportFailure(folder, outcome_.exportError);
    Say("note: %s; send it again with 'tarnreport export --retry' or 'tarnreport export "
        "--profile %s %s'\n",
        line.c_str(), request_.profile.c_str(), fs::path(finalFolder_).filename().string().c_str());
}

// A finished run whose export failed: the run fails (the failure mail says why) unless the
// profile says that its exports are not required.
int ReportRun::ExportFailed() {
    if (GetKey(profile_, kExportRequiredKey) == "false")
        return kExitSkipped;
    const std::string reason = "the report is made, but its export to " + outcome_.exportUrl +
                               " failed: " + outcome_.exportError;
    if (TarnDarReportFailSend(request_.profile.c_str(), reason.c_str()) != 0)
        Say("note: the failure mail was not sent: %s\n", LibraryCause().c_str());
    return kExitFailed;
}

// What changed since the profile's latest finished run (this run is not finished yet); none
// for its first run, or when that run cannot be read.
std::optional<SinceLastRun> ReportRun::ChangesSincePreviousRun(const ReportData &data) const {
    constexpr size_t kFoldersShown = 50;
    std::string profileFolder;
    std::vector<std::string> runs;
    std::string error;
    if (!ListRunFolders(request_.profile, profileFolder, runs, error) || runs.empty())
        return std::nullopt;
    ReportData previous;
    const std::string previousFolder = profileFolder + "/" + runs.back();
    if (!CheckFinishedRun(previousFolder, error) ||
        !ReadReportData(previousFolder, previous, error)) {
        Say("note: the page shows no changes since the run %s: %s\n", runs.back().c_str(),
            error.c_str());
        return std::nullopt;
    }
    SinceLastRun since;
    since.previousRun = runs.back();
    since.shares = DiffRuns(previous, data, DiffDimension::kShares);
    since.folders = DiffRuns(previous, data, DiffDimension::kFolders);
    if (since.folders.size() > kFoldersShown)
        since.folders.resize(kFoldersShown);
    since.owners = DiffRuns(previous, data, DiffDimension::kOwners);
    since.types = DiffRuns(previous, data, DiffDimension::kTypes);
    return since;
}

// The page, its CSV lists zipped, and the language script the page reads its labels from.
bool ReportRun::WriteReport() {
    char language[16] = "";
    if (TarnDarImportLang(profile_.get(), language, sizeof language) != 0) {
        Say("note: no language script: %s\n", LibraryCause().c_str());
        language[0] = '\0';
    }
    ReportPageInput input;
    input.databaseFolder = runFolder_;
    input.profile = request_.profile;
    input.runTime = fs::path(finalFolder_).filename().string();
    input.folderDataDirectory = runFolder_ + "/" + input.folderDataLink;
    if (language[0] != '\0')
        input.languageScript = std::string("../../lang/") + language + ".js";
    if (!outcome_.exportUrl.empty())
        input.fleet = ReadFleetGrowth(outcome_.exportUrl, FleetTimeout(request_.profile),
                                      FleetServerName({}, request_.profile), request_.profile,
                                      exportRowsSent_ ? pendingExport_.exportId : 0);
    const std::string csvFolder = GetKey(profile_, "real_path_csv");
    const std::pair<const char *, const char *> lists[] = {
        {"fileSizeList", "largest"}, {"fileNewList", "newest"}, {"fileOldList", "oldest"}};
    for (int kind = 0; kind < 3; ++kind) {
        const std::string name = std::string(lists[kind].second) + ".csv";
        input.csvLists.push_back(
            {kind, lists[kind].first, csvFolder + "/" + name, "csv/" + name + ".zip"});
    }
    const std::string page = GetKey(profile_, "real_path_report");
    std::ofstream out(page, std::ios::binary | std::ios::trunc);
    std::string error;
    auto data = std::make_shared<ReportData>();
    const bool read = out && ReadReportAndLists(input, *data, error);
    // The run's folder has no RUN yet: the page shows the facts the run gathered.
    data->facts = outcome_.facts;
    if (read)
        input.sinceLastRun = ChangesSincePreviousRun(*data);
    if (!read || !WriteReportPage(input, *data, out, error)) {
        Say("writing the report page failed: %s\n",
            error.empty() ? LibraryCause().c_str() : error.c_str());
        return false;
    }
    out.close();
    if (!out) {
        Say("writing %s failed: %s\n", page.c_str(), std::strerror(errno));
        return false;
    }
    if (data->facts.duplicatesSearched &&
        !WriteDuplicatesCsv(runFolder_, GroupsIn(data->duplicates), error)) {
        Say("writing %s failed: %s\n", kDuplicatesCsv, error.c_str());
        return false;
    }
    outcome_.report = std::move(data);
    for (const CsvList &list : input.csvLists) {
        TarnDarCsvFile(list.path.c_str());
        if (!fs::exists(list.path + ".zip")) {
            Say("cannot zip %s: %s\n", list.path.c_str(), LibraryCause().c_str());
            return false;
        }
    }
    return true;
}

// The mail of a finished run: links to its page from every address the system is known by.
void ReportRun::SendReportMail() {
    char links[16384] = "";
    const std::string page = GetKey(profile_, "real_path_report_final");
    if (TarnGetTargetLink(profile_.get(), page.c_str(), links, sizeof links) != 0 ||
        TarnDarSendReport(request_.profile.c_str(), links, profile_.get(), 1) != 0) {
        Say("note: the report mail was not sent: %s\n", LibraryCause().c_str());
    }
}

// The running folder's name in the profile folder.
std::string ReportRun::RunName() const {
    return fs::path(runFolder_).filename().string();
}

// The running folder, opened from the profile's folder without following a link: a
// descriptor, or -1.
int ReportRun::OpenRunFolder() const {
    return ::openat(profileFolder_.get(), RunName().c_str(),
                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The manifest of the run's files, which every later reader checks the run against. False
// after the message.
bool ReportRun::WriteManifest() {
    UniqueFd folder;
    folder.reset(OpenRunFolder());
    std::string problem;
    if (!folder)
        problem = std::strerror(errno);
    if (!folder || !WriteRunManifest(folder.get(), problem)) {
        Say("cannot write %s/%s: %s\n", runFolder_.c_str(), kRunManifestFile, problem.c_str());
        return false;
    }
    return true;
}

// Gives everything in the running folder the report tree's modes: the programs that wrote
// into it (zip, LMDB, SQLite) chose modes of their own. False after the message.
bool ReportRun::ProtectRunFolder() {
    platform::CreationModes modes;
    std::string problem;
    if (!platform::ModesForGroup(GetKey(profile_, kReportGroupKey), modes, problem)) {
        Say("report_group: %s\n", problem.c_str());
        return false;
    }
    UniqueFd folder;
    folder.reset(OpenRunFolder());
    errno = 0;
    if (!folder || !platform::ApplyModesBelow(folder.get(), modes)) {
        Say("cannot set the modes in %s: %s\n", runFolder_.c_str(), CauseOfCall(errno).c_str());
        return false;
    }
    return true;
}

// A profile's keep_runs: after a finished run only its newest runs stay.
void ReportRun::KeepNewestRuns() {
    const std::string value = GetKey(profile_, kKeepRunsKey);
    if (value.empty())
        return;
    char *end = nullptr;
    const unsigned long keep = std::strtoul(value.c_str(), &end, 10);
    if (value.find_first_not_of("0123456789") != std::string::npos || keep == 0 || keep > 1000000) {
        Say("note: %s: '%s' is no number of runs from 1 to 1000000; every run is kept\n",
            kKeepRunsKey, value.c_str());
        return;
    }
    std::vector<std::string> removed;
    std::string error;
    if (!PruneRuns(request_.profile, static_cast<unsigned>(keep), removed, error))
        Say("note: older runs were not all removed: %s\n", error.c_str());
}

// A finished run did all it was asked unless entries could not be read or duplicate candidates
// were lost on the way.
int ReportRun::ExitStatusOfFinishedRun() const {
    return outcome_.facts.unreadable != 0 || outcome_.facts.duplicateFilesLost != 0 ? kExitSkipped
                                                                                    : kExitComplete;
}

// Gives the running folder its finished name, which no other folder may already hold. From the
// moment it has, the run is a success: a signal that comes later ends the process with the
// run's exit status.
bool ReportRun::Finish() {
    if (!CollectStatusWritten())
        return false;
    outcome_.facts.runTime = static_cast<uint64_t>(RunTimeSeconds());
    outcome_.facts.timeZone = TimeZoneAt(static_cast<std::time_t>(outcome_.facts.runTime));
    errno = 0;
    if (!WriteRunFile(runFolder_, outcome_.facts)) {
        Say("cannot write %s/RUN: %s\n", runFolder_.c_str(), CauseOfCall(errno).c_str());
        return false;
    }
    if (!WriteManifest() || !ProtectRunFolder())
        return false;
    LogRunLine(RunEndLine(outcome_, "", SecondsSinceStart()));
    std::unique_lock<std::mutex> lock(StepLock());
    if (InterruptionArrived())
        AwaitInterruption(lock);
    CloseRunLogFile();
    if (::renameat2(profileFolder_.get(), RunName().c_str(), profileFolder_.get(),
                    fs::path(finalFolder_).filename().c_str(), RENAME_NOREPLACE) != 0) {
        Say("cannot rename %s to %s: %s\n", runFolder_.c_str(), finalFolder_.c_str(),
            std::strerror(errno));
        return false;
    }
    finished_ = true;
    DecideExitStatus(ExitStatusOfFinishedRun());
    outcome_.runFolder = finalFolder_;
    outcome_.reportPage = GetKey(profile_, "real_path_report_final");
    if (TarnDarStatusUpdate(request_.profile.c_str(), "success") != 0) {
        Say("cannot record the status success: %s\n", LibraryCause().c_str());
    }
    return true;
}

// What an interrupted or failed run leaves: nothing under a finished name, and the running
// folder goes now (the next run's clean-up would remove it otherwise). On an interruption the
// run's own thread still writes: the folder first moves aside, still named "tmp.", so that
// nothing new can be created in it by its path while it is removed.
void ReportRun::Abandon() {
    if (finished_ || runFolder_.empty())
        return;
    CloseRunLogFile();
    const std::string removed = RunName() + ".abandoned";
    const int profile = profileFolder_.get();
    const bool moved = ::renameat(profile, RunName().c_str(), profile, removed.c_str()) == 0;
    // On an interruption the run's own thread may still create a file in the folder while it is
    // removed; once the folder itself is gone, nothing more can be.
    bool gone = false;
    for (int attempt = 0; attempt < 10 && !gone; ++attempt)
        gone = platform::RemoveTreeAt(profile, moved ? removed : RunName());
    if (!gone)
        Say("note: %s was not removed completely\n", runFolder_.c_str());
    // The run holds the profile from the moment it has a folder: however early it ends, its
    // result is "fail".
    TarnDarStatusUpdate(request_.profile.c_str(), "fail");
}

// Abandon on the run's own thread, kept apart from an interruption's.
void ReportRun::AbandonNow() {
    CollectStatusWritten();
    std::lock_guard<std::mutex> lock(StepLock());
    Abandon();
}

// A run that started and failed: its folder goes, the status says "fail" and the profile's
// recipients learn why.
int ReportRun::Failed() {
    const bool started = statusWritten_;
    LogRunLine(
        RunEndLine(outcome_, reason_.empty() ? "the run stopped" : reason_, SecondsSinceStart()));
    AbandonNow();
    if (started && TarnDarReportFailSend(request_.profile.c_str(), reason_.c_str()) != 0)
        Say("note: the failure mail was not sent: %s\n", LibraryCause().c_str());
    return kExitFailed;
}

int ReportRun::Run() {
    outcome_.profile = request_.profile;
    if (!LoadProfile())
        return kExitUsage;
    LogRunLine(RunStartLine(
        request_.profile, SelectedShares(), profile_,
        request_.fullComparison.value_or(GetKey(profile_, kComparisonKey) != "sampled"),
        request_.threads));
    if (!PrepareWorkspace() || !OpenDatabase()) {
        return Failed();
    }
    const int collected = Collect();
    const bool confirmed = collected == kExitComplete && ConfirmDuplicates();
    if (collected == kExitComplete && confirmed) {
        ExportIfAsked();
        TrimFileDB();
    }
    const bool closed = DBClose() == 0;
    if (collected != kExitComplete || !confirmed || !closed) {
        if (!closed && collected == kExitComplete && confirmed)
            Fail("closing the scan database");
        return Failed();
    }
    if (!WriteReport() || !Finish()) {
        return Failed();
    }
    PublishExport();
    SendReportMail();
    KeepNewestRuns();
    if (!outcome_.exportError.empty())
        return ExportFailed();
    return ExitStatusOfFinishedRun();
}

}  // namespace

int RunReport(const RunRequest &request, RunOutcome &outcome) {
    ReportRun run(request, outcome);
    return run.Run();
}

}  // namespace tarn::tool
