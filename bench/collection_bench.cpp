// A whole collection through the exported functions, from DBInit to DBClose, against the bare
// write of the same File records into a file table; and a whole scan, which also trims the file
// table and, with duplicate search on, runs the sample pass of the confirmation first, as the
// tool does.
//
// The tree is made in memory, folder by folder just before it is fed, so that neither a file
// system walk nor a prepared list of every file weighs on the figures: depth first, a few
// shares of eight-way trees, 20 files per folder by default.
//
//   collection_bench [--files=N] [--folders=N] [--repeat=N] [benchmark flags]
//
// --repeat=N gives file number f the name and size of file f mod N, so that every file past the
// first N is a duplicate candidate of earlier ones, as on a share of copies; by default every
// name is unique. N may also come from TARN_BENCH_FILES / TARN_BENCH_FOLDERS. Peak memory is the
// process's, so compare counts in separate processes (--benchmark_filter=Collection/1).
//
// The tree has no files on disk: a candidate set of two or more files (with --repeat) fails to
// hash and is logged, so set TARN_LOG=/dev/null. With unique names the sample pass costs what
// ranking and walking the candidate sets costs.
//
// The ratios at the end are of the medians of every run of each kind. On a machine whose
// memory other tenants share, a run can take a third longer than the one before it: with
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true the collections and
// the bare writes alternate and their medians compare like with like.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tarn/bdb.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/options.h>
#include <tarnreport/ranked_map.h>
#include <tarnreport/tables.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Workload {
    uint64_t files = 1000000;
    uint32_t folders = 50000;
    uint32_t shares = 4;
    uint64_t repeat = 0;  // 0: no name and size repeats
};

Workload workload;

// A fresh folder under /tmp, removed with its tables when the benchmark is done.
class ScratchFolder {
  public:
    ScratchFolder() {
        char pattern[] = "/tmp/tarn-collection-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

struct Category {
    const char *extension;  // nullptr: no extension
    const char *type;
};

constexpr Category kCategories[] = {
    {"jpg", "reportUI_file_type_image"},     {"mp4", "reportUI_file_type_video"},
    {"docx", "reportUI_file_type_document"}, {"mp3", "reportUI_file_type_audio"},
    {"html", "reportUI_file_type_web"},      {"zip", "reportUI_file_type_zip"},
    {"iso", "reportUI_file_type_iso"},       {"exe", "reportUI_file_type_exe"},
    {"dat", "reportUI_file_type_other"},     {nullptr, "reportUI_file_type_other"},
};
constexpr uint32_t kOwners[] = {0, 1000, 1001, 1026};

// The records of one folder's files, reused from folder to folder.
class FolderBatch {
  public:
    // Deterministic per folder number: the same files for the collection and the bare write.
    void Make(uint32_t folderNumber, uint64_t count, uint64_t firstFile) {
        names_.resize(count);
        stats_.assign(count, {});
        infos_.assign(count, {});
        uint64_t state = 0x9e3779b97f4a7c15ull ^ (uint64_t{folderNumber} << 20);
        for (uint64_t i = 0; i < count; ++i) {
            const uint64_t random = Next(state);
            // The name, its category and the size come from the file whose copy this one is.
            const uint64_t number =
                workload.repeat > 0 ? (firstFile + i) % workload.repeat : firstFile + i;
            const uint64_t identity = workload.repeat > 0 ? Mix(number) : random;
            const Category &category = kCategories[identity % std::size(kCategories)];
            char name[48];
            std::snprintf(name, sizeof name, "file_%08llu%s%s",
                          static_cast<unsigned long long>(number),
                          category.extension != nullptr ? "." : "",
                          category.extension != nullptr ? category.extension : "");
            names_[i] = name;
            struct stat &status = stats_[i];
            status.st_size = static_cast<off_t>((identity >> 8) % (64u << 20));
            status.st_uid = kOwners[(random >> 40) % std::size(kOwners)];
            status.st_mtim.tv_sec = 1400000000 + static_cast<time_t>((random >> 16) % 300000000);
            status.st_atim.tv_sec =
                status.st_mtim.tv_sec + static_cast<time_t>((random >> 24) % 9000000);
            REP_FILE_INFO &info = infos_[i];
            info.szName = names_[i].c_str();
            info.szExt = category.extension;
            info.szType = category.type;
            info.pStat = &status;
            info.blFlagged = (random >> 60) == 0 ? 1 : 0;
        }
    }

    void Place(uint32_t folderId, uint32_t shareId) {
        for (REP_FILE_INFO &info : infos_) {
            info.folderId = folderId;
            info.shareId = shareId;
        }
    }

    const std::vector<REP_FILE_INFO> &infos() const { return infos_; }

  private:
    // A number's own pseudo-random value (the splitmix64 finalizer).
    static uint64_t Mix(uint64_t value) {
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
        value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
        return value ^ (value >> 31);
    }

    static uint64_t Next(uint64_t &state) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }

    std::vector<std::string> names_;
    std::vector<struct stat> stats_;
    std::vector<REP_FILE_INFO> infos_;
};

// Walks the tree depth first: per share an eight-way tree numbered breadth first, so node k has
// the children 8k+1 .. 8k+8 of those that exist.
class TreeWalk {
  public:
    struct Visitor {
        virtual ~Visitor() = default;
        virtual void Enter(uint32_t node, bool root, FolderBatch &files) = 0;
        virtual void Leave(uint32_t node, bool root) = 0;
    };

    explicit TreeWalk(const Workload &load) : load_(load) {}

    void Run(Visitor &visitor) {
        nextFolder_ = 0;
        nextFile_ = 0;
        for (uint32_t share = 0; share < load_.shares; ++share) {
            const uint32_t size =
                load_.folders / load_.shares + (share < load_.folders % load_.shares ? 1 : 0);
            Visit(visitor, 0, size);
        }
    }

  private:
    void Visit(Visitor &visitor, uint32_t node, uint32_t size) {
        const uint32_t folder = nextFolder_++;
        const uint64_t count =
            load_.files / load_.folders + (folder < load_.files % load_.folders ? 1 : 0);
        batch_.Make(folder, count, nextFile_);
        nextFile_ += count;
        visitor.Enter(folder, node == 0, batch_);
        for (uint64_t child = uint64_t{node} * 8 + 1; child <= uint64_t{node} * 8 + 8; ++child) {
            if (child < size)
                Visit(visitor, static_cast<uint32_t>(child), size);
        }
        visitor.Leave(folder, node == 0);
    }

    const Workload &load_;
    FolderBatch batch_;
    uint32_t nextFolder_ = 0;
    uint64_t nextFile_ = 0;
};

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double PeakMemoryMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A field of /proc/self/status in MiB ("RssAnon", "RssFile").
double StatusMiB(const char *field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atof(line.c_str() + prefix.size()) / 1024.0;
    }
    return 0;
}

// Time per file of every run of each kind, for the ratios printed at the end; InsertFile
// with duplicate search off [0] and on [1]. The whole figures add every call and the close,
// where held-back table writes end up.
std::vector<double> insertNanos[2];
std::vector<double> wholeNanos[2];
std::vector<double> scanNanos[2];  // the collection, the sample pass if on, the trim, the close
std::vector<double> bareNanos;
std::vector<double> bareWholeNanos;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Feeds the whole tree; times the calls of the library only.
class Collector : public TreeWalk::Visitor {
  public:
    void Enter(uint32_t, bool root, FolderBatch &files) override {
        const auto start = Clock::now();
        const uint32_t id = InsertFolder(Info(root));
        if (root) {
            NewShare(id, "share");
            shareId_ = id;
        }
        stack_.push_back(id);
        files.Place(id, shareId_);
        const auto inserting = Clock::now();
        for (const REP_FILE_INFO &info : files.infos()) {
            if (InsertFile(info) != 0)
                failed = true;
        }
        const auto inserted = Clock::now();
        insert += inserted - inserting;
        calls += inserted - start;
        peakOpenFolders = std::max(peakOpenFolders, folderHandler->OpenFolderCount());
    }

    void Leave(uint32_t, bool root) override {
        const auto start = Clock::now();
        if (CommitFolder(stack_.back()) != 0)
            failed = true;
        stack_.pop_back();
        if (root && CommitShare() != 0)
            failed = true;
        calls += Clock::now() - start;
        if (++left_ % kSampleEvery == 0)
            Sample();
    }

    // The resident memory now, split into heap and mapped table pages, kept at its highest.
    void Sample() {
        peakAnonMiB = std::max(peakAnonMiB, StatusMiB("RssAnon"));
        peakFileMiB = std::max(peakFileMiB, StatusMiB("RssFile"));
    }

    Clock::duration insert{};
    Clock::duration calls{};
    size_t peakOpenFolders = 0;
    double peakAnonMiB = 0;
    double peakFileMiB = 0;
    bool failed = false;

  private:
    REP_FOLDER_INFO Info(bool root) const {
        REP_FOLDER_INFO info{};
        info.szPath = "/volume1/share/folder";
        info.szName = "folder";
        info.parentId = stack_.empty() ? 0 : stack_.back();
        info.blShareRoot = root ? 1 : 0;
        return info;
    }

    static constexpr uint32_t kSampleEvery = 256;  // folders between two memory samples

    std::vector<uint32_t> stack_;
    uint32_t shareId_ = 0;
    uint32_t left_ = 0;
};

void BM_Collection(benchmark::State &state) {
    const bool findDuplicates = state.range(0) != 0;
    for (auto _ : state) {
        ScratchFolder folder;
        SetDupFinder(findDuplicates ? 1 : 0);
        classifier = Classifier{0, 1};  // the profile defaults: name and size
        const auto opening = Clock::now();
        if (DBInit(nullptr, 0x42, folder.path().c_str()) != 0) {
            state.SkipWithError("DBInit failed");
            return;
        }
        const auto opened = Clock::now();
        Collector collector;
        TreeWalk(workload).Run(collector);
        collector.Sample();
        const auto confirming = Clock::now();
        const int confirmed = findDuplicates ? FindDuplicate(nullptr, 0) : 0;
        const auto trimming = Clock::now();
        collector.Sample();
        TrimFileDB();
        collector.Sample();
        const auto closing = Clock::now();
        const int closed = DBClose();
        const auto done = Clock::now();
        if (collector.failed || confirmed != 0 || closed != 0) {
            state.SkipWithError("a collection call failed");
            return;
        }
        const double total =
            Seconds(opened - opening) + Seconds(collector.calls) + Seconds(done - closing);
        const double scan = total + Seconds(closing - confirming);
        state.SetIterationTime(scan);
        const double files = static_cast<double>(workload.files);
        insertNanos[findDuplicates].push_back(Seconds(collector.insert) * 1e9 / files);
        wholeNanos[findDuplicates].push_back(total * 1e9 / files);
        scanNanos[findDuplicates].push_back(scan * 1e9 / files);
        state.counters["scan_ns"] = scanNanos[findDuplicates].back();
        state.counters["sample_pass_s"] = Seconds(trimming - confirming);
        state.counters["trim_s"] = Seconds(closing - trimming);
        state.counters["files_per_s"] = files / total;
        state.counters["insert_ns"] = insertNanos[findDuplicates].back();
        state.counters["close_s"] = Seconds(done - closing);
        state.counters["open_folders"] = static_cast<double>(collector.peakOpenFolders);
        state.counters["peak_rss_MiB"] = PeakMemoryMiB();
        state.counters["peak_anon_MiB"] = collector.peakAnonMiB;
        state.counters["peak_mapped_MiB"] = collector.peakFileMiB;
    }
}
BENCHMARK(BM_Collection)
    ->ArgName("find_dup")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same File records under the same ascending ids, put straight into a file table.
class BareWriter : public TreeWalk::Visitor {
  public:
    explicit BareWriter(TARNBDB *db) : table(db) {}

    void Enter(uint32_t folder, bool, FolderBatch &files) override {
        records_.clear();
        for (REP_FILE_INFO info : files.infos()) {
            info.folderId = folder;
            records_.emplace_back(info);
        }
        const auto start = Clock::now();
        for (const File &record : records_) {
            if (!table.put(nextId_++, record))
                failed = true;
        }
        put += Clock::now() - start;
    }
    void Leave(uint32_t, bool) override {}

    DBHandler<unsigned int, File> table;
    Clock::duration put{};
    bool failed = false;

  private:
    std::vector<File> records_;
    uint32_t nextId_ = 0;
};

void BM_BareFileWrite(benchmark::State &state) {
    for (auto _ : state) {
        ScratchFolder folder;
        const std::string path = folder.path() + "/file.db";
        TARNBDB *db = TLIBCBdbOpen(path.c_str(), 0x42, 0);
        if (db == nullptr) {
            state.SkipWithError("open failed");
            return;
        }
        BareWriter writer(db);
        TreeWalk(workload).Run(writer);
        const auto closing = Clock::now();
        const bool closed = writer.table.close();
        const auto done = Clock::now();
        if (writer.failed || !closed) {
            state.SkipWithError("a table write failed");
            return;
        }
        state.SetIterationTime(Seconds(writer.put) + Seconds(done - closing));
        bareNanos.push_back(Seconds(writer.put) * 1e9 / static_cast<double>(workload.files));
        bareWholeNanos.push_back((Seconds(writer.put) + Seconds(done - closing)) * 1e9 /
                                 static_cast<double>(workload.files));
        state.counters["put_ns"] = bareNanos.back();
        state.counters["close_s"] = Seconds(done - closing);
    }
}
BENCHMARK(BM_BareFileWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A share of the InsertFile time: the three ranked-map offers of every file alone.
class MapFeeder : public TreeWalk::Visitor {
  public:
    explicit MapFeeder(const std::string &directory)
        : size_(directory, 0x42, MAP_TYPE_SIZE),
          mtime_(directory, 0x42, MAP_TYPE_MTIME),
          atime_(directory, 0x42, MAP_TYPE_ATIME) {}

    void Enter(uint32_t, bool, FolderBatch &files) override {
        const auto start = Clock::now();
        for (const REP_FILE_INFO &info : files.infos()) {
            const unsigned long size = static_cast<unsigned long>(info.pStat->st_size);
            const unsigned long mtime = static_cast<unsigned long>(info.pStat->st_mtim.tv_sec);
            const unsigned long atime = static_cast<unsigned long>(info.pStat->st_atim.tv_sec);
            size_.Insert(nextId_, size);
            mtime_.Insert(nextId_, mtime);
            atime_.Insert(nextId_, atime);
            ++nextId_;
        }
        insert += Clock::now() - start;
    }
    void Leave(uint32_t, bool) override {}

    bool Close() { return size_.Close() && mtime_.Close() && atime_.Close(); }

    Clock::duration insert{};

  private:
    Map<unsigned long> size_;
    Map<unsigned long> mtime_;
    Map<unsigned long> atime_;
    uint32_t nextId_ = 0;
};

void BM_RankedMapOffers(benchmark::State &state) {
    for (auto _ : state) {
        ScratchFolder folder;
        MapFeeder feeder(folder.path());
        TreeWalk(workload).Run(feeder);
        if (!feeder.Close()) {
            state.SkipWithError("a map failed to close");
            return;
        }
        state.SetIterationTime(Seconds(feeder.insert));
        state.counters["offers_ns"] =
            Seconds(feeder.insert) * 1e9 / static_cast<double>(workload.files);
    }
}
BENCHMARK(BM_RankedMapOffers)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

uint64_t Count(const char *text, uint64_t fallback) {
    if (text == nullptr || *text == '\0')
        return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Takes --files= and --folders= out of the arguments, leaving the benchmark flags.
void ReadWorkload(int &argc, char **argv) {
    workload.files = Count(std::getenv("TARN_BENCH_FILES"), workload.files);
    const char *folders = std::getenv("TARN_BENCH_FOLDERS");
    bool foldersGiven = folders != nullptr && *folders != '\0';
    workload.folders = static_cast<uint32_t>(Count(folders, 0));
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0) {
            workload.files = Count(argv[i] + 8, workload.files);
        } else if (std::strncmp(argv[i], "--repeat=", 9) == 0) {
            workload.repeat = Count(argv[i] + 9, 0);
        } else if (std::strncmp(argv[i], "--folders=", 10) == 0) {
            workload.folders = static_cast<uint32_t>(Count(argv[i] + 10, 0));
            foldersGiven = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (!foldersGiven || workload.folders == 0) {
        workload.folders = static_cast<uint32_t>(std::max<uint64_t>(workload.files / 20, 1));
    }
    workload.shares = std::min(workload.shares, workload.folders);
}

}  // namespace

int main(int argc, char **argv) {
    ReadWorkload(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    std::printf("workload: %llu files in %u folders, %u shares, ",
                static_cast<unsigned long long>(workload.files), workload.folders, workload.shares);
    if (workload.repeat > 0)
        std::printf("names and sizes repeating every %llu files\n",
                    static_cast<unsigned long long>(workload.repeat));
    else
        std::printf("every name unique\n");
    benchmark::RunSpecifiedBenchmarks();
    if (bareNanos.size() > 1)
        std::printf("medians of %zu runs of each kind\n", bareNanos.size());
    for (const bool findDuplicates : {true, false}) {
        if (insertNanos[findDuplicates].empty() || bareNanos.empty())
            continue;
        const double nanos = Median(insertNanos[findDuplicates]);
        const double bare = Median(bareNanos);
        std::printf("InsertFile (find_dup %d) %.0f ns per file, bare put %.0f ns: ratio %.2f\n",
                    findDuplicates ? 1 : 0, nanos, bare, nanos / bare);
        const double whole = Median(wholeNanos[findDuplicates]);
        const double bareWhole = Median(bareWholeNanos);
        std::printf(
            "  every call and the close, all tables: %.0f ns per file, bare puts and close %.0f "
            "ns: ratio %.2f\n",
            whole, bareWhole, whole / bareWhole);
    }
    if (!scanNanos[0].empty() && !scanNanos[1].empty()) {
        const double on = Median(scanNanos[1]);
        const double off = Median(scanNanos[0]);
        std::printf(
            "whole scan (collection, sample pass, trim, close): duplicate search on %.0f "
            "ns per file, off %.0f ns: ratio %.2f\n",
            on, off, on / off);
    }
    std::printf("peak memory %.1f MiB\n", PeakMemoryMiB());
    benchmark::Shutdown();
    return 0;
}
