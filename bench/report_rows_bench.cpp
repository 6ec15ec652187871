// Full passes of the report row readers over one scan database, and the escapers and the UTF-16LE
// conversion of the CSV export on texts of report size.
//
// The database is built once through the collection functions: four shares of 100,000 files in
// 1,000 folders, with 2,000 extensions and 200 owners per share, so that share records are as
// large as a busy share makes them. A list pass reads about 400 files (the 200 largest and
// smallest, or newest and oldest, that the ranked maps keep).
//
//   report_rows_bench [benchmark flags]
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tarn/bdb.h>
#include <tarnreport/collection.h>
#include <tarnreport/options.h>
#include <tarnreport/rendering.h>
#include <tarnreport/report_rows.h>

#include "render/utf16le.h"

namespace {

constexpr uint32_t kShares = 4;
constexpr uint32_t kFoldersPerShare = 1000;
constexpr uint32_t kFilesPerFolder = 100;
constexpr uint32_t kExtensions = 2000;
// Both this and kExtensions divide the 100,000 files of a share, so a share gets 500 files per
// owner and 50 per extension. As 200 also divides 2000, the files of one extension have a single
// owner, and an owner has 10 extensions.
constexpr uint32_t kOwners = 200;

class ScratchFolder {
  public:
    ScratchFolder() {
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char pattern[] = "/tmp/tarn-report-rows-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~ScratchFolder() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Unlike assert, this stays in builds with NDEBUG. It has to, since the calls that build the
// database are made inside its argument.
void Check(bool ok) {
    if (!ok)
        std::abort();
}

// Inserts the share's root, then inserts, fills and commits one folder after another, and commits
// the root and the share last. The files lie in the subfolders, none directly in the root.
// fileNumber is a reference so that numbering goes on from share to share, which gives the files
// names from file0.dat to file399999.dat.
void BuildShare(uint32_t share, uint64_t &fileNumber) {
    const std::string name = "share" + std::to_string(share);
    const std::string rootPath = "/volume1/" + name;
    REP_FOLDER_INFO root{};
    root.szPath = rootPath.c_str();
    root.szName = name.c_str();
    root.blShareRoot = 1;
    const uint32_t rootId = InsertFolder(root);
    NewShare(rootId, name.c_str());
    for (uint32_t f = 0; f < kFoldersPerShare; ++f) {
        // The info structs hold plain pointers into these strings, so the strings must be named
        // variables that outlive the insert calls, not temporaries.
        const std::string folderName = "folder" + std::to_string(f);
        const std::string folderPath = rootPath + "/" + folderName;
        REP_FOLDER_INFO folder{};
        folder.szPath = folderPath.c_str();
        folder.szName = folderName.c_str();
        folder.parentId = rootId;
        const uint32_t folderId = InsertFolder(folder);
        for (uint32_t i = 0; i < kFilesPerFolder; ++i, ++fileNumber) {
            const std::string fileName = "file" + std::to_string(fileNumber) + ".dat";
            // Extension and owner both follow from the file number: file 2345 gets the extension
            // e345 and the uid 1000 + 145 = 1145.
            const std::string ext = "e" + std::to_string(fileNumber % kExtensions);
            struct stat status {};
            // 7919 has no common factor with 100000000, so no two files have equal sizes and the
            // ranking by size meets no ties. File 1 gets 7919 bytes, and file 12628 wraps round to
            // 1132. The modification times are spread the same way; their products exceed 32 bits,
            // which is why fileNumber has 64.
            status.st_size = static_cast<off_t>((fileNumber * 7919) % 100000000);
            status.st_uid = 1000 + static_cast<uid_t>(fileNumber % kOwners);
            status.st_mtim.tv_sec =
                1262304000 + static_cast<time_t>((fileNumber * 104729) % 300000000);
            status.st_atim.tv_sec = status.st_mtim.tv_sec;
            REP_FILE_INFO file{};
            file.szName = fileName.c_str();
            file.szExt = ext.c_str();
            file.szType = "reportUI_file_type_other";
            file.pStat = &status;
            file.folderId = folderId;
            file.shareId = rootId;
            Check(InsertFile(file) == 0);
        }
        Check(CommitFolder(folderId) == 0);
    }
    Check(CommitFolder(rootId) == 0);
    Check(CommitShare() == 0);
}

// The database, built at first use and open read-only from then on.
const std::string &Database() {
    // Static, so the folder outlasts the single benchmarks and is removed at normal process exit.
    static ScratchFolder folder;
    static bool built = false;
    if (!built) {
        blFindDup = false;
        Check(DBInit(nullptr, TARNBDB_OPEN_CREATE, folder.path().c_str()) == 0);
        uint64_t fileNumber = 0;
        for (uint32_t share = 0; share < kShares; ++share)
            BuildShare(share, fileNumber);
        Check(DBClose() == 0);
        Check(DBInit(nullptr, TARNBDB_OPEN_READ, folder.path().c_str()) == 0);
        built = true;
    }
    return folder.path();
}

// Runs one full pass per iteration. The reader is called with first = 1 to start at the beginning
// and with 0 to go on, until it returns nonzero; a pass of n rows thus takes n + 1 calls. The row
// array is handed back as the reader left it, across rows and passes.
template <typename Read>
void Pass(benchmark::State &state, int fields, Read read) {
    // Called before the timed loop, so building the database does not count towards the first
    // benchmark.
    Database();
    std::vector<char *> row(static_cast<size_t>(fields), nullptr);
    int64_t rows = 0;
    for (auto _ : state) {
        int end = 0;
        int first = 1;
        while (read(first, row.data(), &end) == 0) {
            ++rows;
            first = 0;
        }
        // Nonzero is returned at the end of the rows and on failure alike; only end tells them
        // apart. Without this check a pass cut short would look like a fast one.
        Check(end == 1);
    }
    // Rows add up over the iterations, so they are divided again: 4000 rows in 10 iterations show
    // as 400.
    state.counters["rows/pass"] =
        benchmark::Counter(static_cast<double>(rows) / static_cast<double>(state.iterations()));
}

void BM_ShareRows(benchmark::State &state) {
    Pass(state, SHARE_REPORT_ROW_FIELDS, SeqGetShareReportData);
}
void BM_ListRows(benchmark::State &state) {
    const int type = static_cast<int>(state.range(0));
    // Pass calls its reader with three arguments, so the lambda supplies the list type, taken from
    // the benchmark's argument.
    Pass(state, LIST_REPORT_ROW_FIELDS, [type](int first, char **row, int *end) {
        return SeqGetListReportData(first, type, row, end);
    });
}
void BM_FileTypeRows(benchmark::State &state) {
    Pass(state, FILE_TYPE_REPORT_ROW_FIELDS, [](int first, char **row, int *end) {
        return SeqGetFileTypeListByOwner(first, row, end, 1, 0);
    });
}
void BM_OwnerRows(benchmark::State &state) {
    Pass(state, FILE_OWNER_REPORT_ROW_FIELDS, SeqGetFileOwnerData);
}

BENCHMARK(BM_ShareRows)->Unit(benchmark::kMillisecond);
// Each Arg registers a separate run, reported on its own, for the list types 0, 1 and 2.
BENCHMARK(BM_ListRows)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileTypeRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OwnerRows)->Unit(benchmark::kMillisecond);

// A report path with quotes and a tag in it.
const std::string kPath =
    "/volume1/photo/2018/Summer \"holiday\" in O'Brien's house/<b>IMG_20180101_120000</b>.JPG";

void BM_EncodeJsString(benchmark::State &state) {
    // The encoder takes a non-const pointer while kPath is const, hence a copy, made once outside
    // the timing.
    std::string in = kPath;
    char out[8192];
    for (auto _ : state) {
        Check(TarnDarEncodeJsString(in.data(), out, sizeof out) == 0);
        benchmark::DoNotOptimize(out);
    }
}
void BM_FormatCsvString(benchmark::State &state) {
    char out[8192];
    for (auto _ : state) {
        Check(TarnDarFormatCsvString(kPath.c_str(), out, sizeof out) == 0);
        benchmark::DoNotOptimize(out);
    }
}
void BM_URLEncode(benchmark::State &state) {
    // Ample room: the path has 86 bytes, and percent-encoding makes at most three characters of a
    // byte, 258 in all.
    char out[8192];
    for (auto _ : state) {
        Check(TarnDarURLEncode(kPath.c_str(), out, sizeof out) == 0);
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_EncodeJsString);
BENCHMARK(BM_FormatCsvString);
BENCHMARK(BM_URLEncode);

// 1 MiB of list lines, a third of the characters outside ASCII.
void BM_Utf16le(benchmark::State &state) {
    std::string text;
    // Stops at the first whole line that reaches 1 MiB, so no character is cut: 19785 lines of 53
    // bytes make 1048605 bytes.
    while (text.size() < (1u << 20))
        text += "photo\t/volume1/photo/2018/\xC3\xBC\xE6\x97\xA5/IMG_0001.JPG\t2348544\n";
    std::string out;
    for (auto _ : state) {
        // Empties the output so that it does not grow from one iteration to the next.
        out.clear();
        benchmark::DoNotOptimize(tarn::render::AppendUtf16le(text, true, out));
    }
    // Throughput counts the UTF-8 bytes read, not the UTF-16LE bytes written.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_Utf16le);

}  // namespace

BENCHMARK_MAIN();
