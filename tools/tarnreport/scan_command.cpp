// tarnreport scan: walks folder trees as shares, builds a scan database, confirms duplicates
// and prints a summary.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <tarn/tlibc.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/filetypes.h>
#include <tarnreport/options.h>

#include "collector.h"
#include "commands.h"
#include "scan_summary.h"

namespace tarn::tool {

namespace {

constexpr const char *kScanUsage =
    "usage: tarnreport scan [options] PATH...\n"
    "\n"
    "Walks each PATH as a share, writes a scan database and prints a summary.\n"
    "\n"
    "options:\n"
    "  --out DIR         scan database folder (default: ./scan-<local time>)\n"
    "  --no-duplicates   do not look for duplicate files\n"
    "  --full            confirm duplicates by their whole content, not only samples\n"
    "  --any-name        files of different names can be duplicates\n"
    "  --same-mtime      duplicates must have the same modification time\n"
    "  --limit N         files reported in duplicate groups (default 200, at most 5000)\n"
    "  --threads N       folder-reading threads (default: one per processor)\n"
    "  --top N           largest files and duplicate groups shown (default 10)\n";

// The command line after parsing, with the defaults that hold when an option is absent. An empty
// out is replaced by a name made from the local time, and an empty limit leaves the profile key
// unset.
struct ScanOptions {
    std::string out;
    bool duplicates = true;
    bool fullHash = false;
    bool anyName = false;
    bool sameMtime = false;
    // Kept as text because the profile stores strings; ParseOptions has checked its range by then.
    std::string limit;
    unsigned threads = 0;
    int top = 10;
    std::vector<std::string> paths;
};

using HashPtr = std::unique_ptr<TLIBC_SZHASH, decltype(&TLIBCSzHashFree)>;

// Accepts a whole decimal number from 0 to max. With max 5000, "200" passes, while "5001", "-1",
// "12x" and "" fail; a number too large for long is caught through errno, which is why it is
// cleared first. value is written even on failure, so use it only after true.
bool ParseCount(const char *text, long max, long &value) {
    char *end = nullptr;
    errno = 0;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max;
}

// 0 to go on, 1 for --help, 2 for a usage error (already printed).
int ParseOptions(int argc, char **argv, ScanOptions &options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value option without a usable value matches none of its branches and falls through to
        // the one for bad options. Both a trailing --out and "--limit 6000" are therefore reported
        // as a bad option, named without the value.
        const bool hasValue = i + 1 < argc;
        long number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kScanUsage, stdout);
            return 1;
        } else if (arg == "--no-duplicates") {
            options.duplicates = false;
        } else if (arg == "--full") {
            options.fullHash = true;
        } else if (arg == "--any-name") {
            options.anyName = true;
        } else if (arg == "--same-mtime") {
            options.sameMtime = true;
        } else if (arg == "--out" && hasValue) {
            options.out = argv[++i];
        } else if (arg == "--limit" && hasValue && ParseCount(argv[i + 1], 5000, number)) {
            options.limit = argv[++i];
        } else if (arg == "--threads" && hasValue && ParseCount(argv[i + 1], 1024, number)) {
            options.threads = static_cast<unsigned>(number);
            ++i;
        } else if (arg == "--top" && hasValue && ParseCount(argv[i + 1], 1000000, number)) {
            options.top = static_cast<int>(number);
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "tarnreport scan: bad option '%s'\n%s", arg.c_str(), kScanUsage);
            return 2;
        } else {
            options.paths.push_back(arg);
        }
    }
    if (options.paths.empty()) {
        std::fprintf(stderr, "tarnreport scan: no PATH given\n%s", kScanUsage);
        return 2;
    }
    return 0;
}

// Makes a relative name, so the folder lands in the current directory. The name is exact to the
// second: a second scan started there within the same second gets the same name and is refused by
// CreateOutputFolder.
std::string DefaultOutputFolder() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char name[64];
    std::strftime(name, sizeof name, "scan-%Y-%m-%d_%H-%M-%S", &local);
    return name;
}

// The setter gets the address of the handle and may put another one there. Ownership is therefore
// released before the call and taken back from handle after it, on failure too; otherwise the
// smart pointer could go on to free an outdated handle.
bool SetKey(HashPtr &hash, const char *key, const std::string &value) {
    TLIBC_SZHASH *handle = hash.release();
    const int result = TLIBCSzHashSetValue(&handle, key, value.c_str());
    hash.reset(handle);
    return result == 0;
}

// The profile a scheduled report run would load, made from the command line.
bool FillProfile(HashPtr &profile, const ScanOptions &options) {
    // The chain stops at the first key that cannot be set. Note the opposite senses: --any-name
    // turns duplicate_filename to "true", whereas --same-mtime turns duplicate_mtime to "false".
    // With no options they are "false" and "true".
    return SetKey(profile, "real_path_date", options.out) &&
           SetKey(profile, "duplicate_dupfind", options.duplicates ? "true" : "false") &&
           SetKey(profile, "duplicate_filename", options.anyName ? "true" : "false") &&
           SetKey(profile, "duplicate_mtime", options.sameMtime ? "false" : "true") &&
           (options.limit.empty() || SetKey(profile, "duplicate_number", options.limit));
}

// Takes the last component of a path as the share name: "/data/photos/" loses its trailing slash
// and gives "photos". The root "/" keeps its one slash, leaves an empty component and is named
// "/".
std::string ShareNameOf(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name.empty() ? "/" : name;
}

// Checks that every root is a folder and makes it absolute, so that the stored paths name the
// files wherever the report is read.
bool ResolveRoots(std::vector<std::string> &paths) {
    for (std::string &path : paths) {
        // Given a null buffer, realpath allocates the result, which has to be freed here once it
        // has been copied.
        char *resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            std::fprintf(stderr, "tarnreport scan: %s: %s\n", path.c_str(), std::strerror(errno));
            return false;
        }
        const std::string absolute = resolved;
        std::free(resolved);
        struct stat status;
        // realpath succeeds for ordinary files as well, so the type needs a check of its own.
        if (::stat(absolute.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            std::fprintf(stderr, "tarnreport scan: %s: not a folder\n", path.c_str());
            return false;
        }
        path = absolute;
    }
    return true;
}

// Creates only the last component, so the parent must exist. An existing path is refused even if
// it is an empty folder, which keeps a new database from being mixed with older contents.
bool CreateOutputFolder(const std::string &path) {
    if (::mkdir(path.c_str(), 0755) == 0)
        return true;
    if (errno == EEXIST) {
        std::fprintf(stderr, "tarnreport scan: %s exists already; name a new folder with --out\n",
                     path.c_str());
    } else {
        std::fprintf(stderr, "tarnreport scan: cannot create %s: %s\n", path.c_str(),
                     std::strerror(errno));
    }
    return false;
}

// Called by the collector for each issue it reports. A nonzero error is a system failure at some
// step; zero means the item was passed over for the given reason.
void PrintIssue(const CollectionIssue &issue) {
    if (issue.error != 0) {
        std::fprintf(stderr, "tarnreport: %s %s: %s\n", DescribeStep(issue.step),
                     issue.path.c_str(), std::strerror(issue.error));
    } else {
        std::fprintf(stderr, "tarnreport: skipped %s: %s\n", issue.path.c_str(),
                     DescribeSkip(issue.reason));
    }
}

// Runs the scan from the file types to the closed database and returns the exit status. The order
// matters: the database is opened and the duplicate finder and classifier are set before the first
// share is walked, and duplicates are searched only after the last one. Once DBInit has succeeded,
// the ways out go through DBClose.
int Collect(TLIBC_SZHASH *profile, const ScanOptions &options) {
    HashPtr fileTypes(TLIBCSzHashAlloc(512), TLIBCSzHashFree);
    TLIBC_SZHASH *types = fileTypes.release();
    const int typesResult = TarnDarInitFileTypeHash(&types);
    fileTypes.reset(types);
    if (typesResult != 0) {
        std::fprintf(stderr, "tarnreport scan: cannot load the file types\n");
        return 1;
    }
    if (DBInit(profile, TARNBDB_OPEN_CREATE, options.out.c_str()) != 0) {
        std::fprintf(stderr, "tarnreport scan: cannot create the scan database in %s\n",
                     options.out.c_str());
        return 1;
    }
    SetDupFinder(options.duplicates ? 1 : 0);
    SetClassifier(profile);
    if (InitDBInfoFile(profile) != 0) {
        std::fprintf(stderr, "tarnreport scan: cannot write %s/INFO\n", options.out.c_str());
    }

    CollectorOptions collecting;
    collecting.threads = options.threads;
    collecting.excludedPaths = {options.out};
    Collector collector(fileTypes.get(), collecting);
    collector.SetDatabaseDirectory(options.out);
    collector.OnIssue(PrintIssue);
    for (const std::string &path : options.paths) {
        // Ends the loop at the first share that is not collected; Failed() below decides whether
        // that is an error.
        if (!collector.CollectShare(ShareNameOf(path), path))
            break;
    }
    if (collector.Failed()) {
        const CollectionFailure &failure = collector.Failure();
        std::fprintf(stderr, "tarnreport scan: %s refused %s: %s\n", failure.call.c_str(),
                     failure.path.c_str(),
                     failure.error != 0 ? std::strerror(failure.error) : "see the log");
        DBClose();
        return 1;
    }
    const CollectionCounts &counts = collector.Counts();
    // Progress goes to standard error, since standard output is for the summary.
    std::fprintf(stderr, "scanned: %llu files (%s) in %llu folders\n",
                 static_cast<unsigned long long>(counts.files), HumanBytes(counts.bytes).c_str(),
                 static_cast<unsigned long long>(counts.folders));

    int status = 0;
    if (options.duplicates) {
        std::fprintf(stderr, "confirming duplicates by samples\n");
        if (FindDuplicate(profile, 0) != 0)
            status = 1;
        // The pass over whole contents follows the one over samples and is left out when that one
        // failed.
        if (status == 0 && options.fullHash) {
            std::fprintf(stderr, "confirming duplicates by whole content\n");
            if (FindDuplicate(profile, 1) != 0)
                status = 1;
        }
        if (status != 0)
            std::fprintf(stderr, "tarnreport scan: duplicate search failed\n");
    }
    // A failed duplicate search does not return early: the database is still trimmed and closed,
    // and the status is handed back at the end.
    TrimFileDB();
    if (DBClose() != 0) {
        std::fprintf(stderr, "tarnreport scan: closing the scan database failed\n");
        return 1;
    }
    // Items that could not be read or stored are only counted out here. They leave the status
    // alone, so a scan with gaps can still end with 0.
    if (counts.unreadableFolders != 0 || counts.refusedFiles != 0 || counts.refusedCommits != 0) {
        std::fprintf(stderr,
                     "tarnreport scan: %llu folders unreadable, %llu files and %llu folders not "
                     "stored (see the log)\n",
                     static_cast<unsigned long long>(counts.unreadableFolders),
                     static_cast<unsigned long long>(counts.refusedFiles),
                     static_cast<unsigned long long>(counts.refusedCommits));
    }
    return status;
}

}  // namespace

// Exit status 0 is for success and --help, 1 for a failed scan and 2 for a usage error.
int RunScan(int argc, char **argv) {
    ScanOptions options;
    const int parsed = ParseOptions(argc, argv, options);
    if (parsed != 0)
        return parsed == 1 ? 0 : 2;
    if (options.out.empty())
        options.out = DefaultOutputFolder();
    // The roots are checked first, so a mistyped path does not leave an empty output folder
    // behind.
    if (!ResolveRoots(options.paths) || !CreateOutputFolder(options.out))
        return 1;

    HashPtr profile(TLIBCSzHashAlloc(64), TLIBCSzHashFree);
    // A null profile is caught before FillProfile would hand it to the setter.
    if (!profile || !FillProfile(profile, options)) {
        std::fprintf(stderr, "tarnreport scan: out of memory\n");
        return 1;
    }
    const int status = Collect(profile.get(), options);
    if (status != 0)
        return status;
    SummaryOptions summary;
    summary.largestFiles = options.top;
    summary.duplicateGroups = options.top;
    // The summary is read back from the output folder, which Collect has closed by now; after a
    // nonzero status it is not printed at all.
    if (PrintScanSummary(profile.get(), options.out, stdout, summary) != 0) {
        std::fprintf(stderr, "tarnreport scan: cannot read back %s\n", options.out.c_str());
        return 1;
    }
    return 0;
}

}  // namespace tarn::tool
