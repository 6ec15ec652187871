// Content hashing on warm data: the full hash of a 1 GiB cached file against MurmurHash3_x86_32
// over the same bytes in memory, and the sample hash over 100,000 small candidate files. The
// files live in a scratch folder below /tmp that is removed at the end.
#include <tarnreport/hashing.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

// The size must fit a signed int, because MurmurHash3_x86_32 takes its length as one: 2^30 fits,
// 2^31 would not.
constexpr size_t kLargeFileSize = size_t{1} << 30;
constexpr int kSmallFileCount = 100000;
constexpr int kFilesPerFolder = 1000;
constexpr size_t kLargestSmallFile = 24 * 1024;  // about half of them get three blocks sampled

// Fast deterministic filler bytes (splitmix64).
class Filler {
  public:
    explicit Filler(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Overwrites the string eight bytes at a time without changing its length. A 13-byte string
    // takes 8 bytes from the first word and 5 from the second; an empty one draws no word.
    void fill(std::string &bytes) {
        for (size_t at = 0; at < bytes.size(); at += 8) {
            const uint64_t word = next();
            bytes.replace(at, std::min<size_t>(8, bytes.size() - at),
                          reinterpret_cast<const char *>(&word),
                          std::min<size_t>(8, bytes.size() - at));
        }
    }

  private:
    uint64_t state_;
};

// The stream is flushed and closed when the function returns, before any benchmark opens the file.
void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// largeContent and largeFile hold the same bytes, which is what makes the in-memory and file rates
// comparable.
struct Workload {
    std::string folder;
    std::string largeContent;
    std::string largeFile;
    std::vector<std::string> smallFiles;
};

// One instance shared by all cases, built on the first call. It stays empty until PrepareWorkload
// fills it, so that must run before the benchmarks.
Workload &TheWorkload() {
    static Workload workload;
    return workload;
}

void PrepareWorkload() {
    Workload &workload = TheWorkload();
    std::string pattern = (fs::temp_directory_path() / "tarn-hashing-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    workload.folder = pattern;

    // One generator with a fixed seed feeds everything in turn: the large content, then each small
    // file's size and bytes. Reordering these steps or changing a size alters all later content.
    Filler filler(1);
    workload.largeContent.resize(kLargeFileSize);
    filler.fill(workload.largeContent);
    workload.largeFile = workload.folder + "/large";
    WriteBytes(workload.largeFile, workload.largeContent);

    std::string content;
    for (int i = 0; i < kSmallFileCount; ++i) {
        const std::string subfolder = workload.folder + "/" + std::to_string(i / kFilesPerFolder);
        // The first file of each thousand creates the folder, before anything is written to it.
        // File 2345, for example, goes to folder 2, which was made when i was 2000.
        if (i % kFilesPerFolder == 0)
            fs::create_directory(subfolder);
        // Sizes run from 0 to 24576 inclusive, so empty files can occur. The buffer is reused from
        // file to file.
        content.resize(filler.next() % (kLargestSmallFile + 1));
        filler.fill(content);
        workload.smallFiles.push_back(subfolder + "/" + std::to_string(i));
        WriteBytes(workload.smallFiles.back(), content);
    }
}

void BM_MurmurInMemory(benchmark::State &state) {
    const std::string &bytes = TheWorkload().largeContent;
    for (auto _ : state) {
        uint32_t hash = 0;
        MurmurHash3_x86_32(bytes.data(), static_cast<int>(bytes.size()), 0, &hash);
        benchmark::DoNotOptimize(hash);
    }
    // This total becomes the bytes_per_second counter that RatioReporter picks up.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
// Wall-clock time is used here and for the file hash, so that time spent waiting on reads counts
// in the ratio.
BENCHMARK(BM_MurmurInMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_FullHashCachedFile(benchmark::State &state) {
    const std::string &path = TheWorkload().largeFile;
    for (auto _ : state) {
        uint64_t hash = 0;
        if (!FileHasher::GetFullHash(path, hash))
            state.SkipWithError("full hash failed");
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLargeFileSize));
}
BENCHMARK(BM_FullHashCachedFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// One iteration hashes the whole set of 100,000 files, so the item rate is files per second.
void BM_SampleHashSmallFiles(benchmark::State &state) {
    const std::vector<std::string> &files = TheWorkload().smallFiles;
    for (auto _ : state) {
        for (const std::string &path : files) {
            uint64_t hash = 0;
            if (!FileHasher::GetSampleHash(path, hash))
                state.SkipWithError("sample hash failed");
            benchmark::DoNotOptimize(hash);
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_SampleHashSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Prints the console report and keeps each case's rate, so that the ratio of the full hash to
// the in-memory hash comes from the same run.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            // The small-file case sets items, not bytes, so it has no such counter and is skipped.
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end())
                bytesPerSecond[run.run_name.function_name] = rate->second;
        }
    }
    std::map<std::string, double> bytesPerSecond;
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // Done after the flags are parsed and before the run, so writing the files is in no case's
    // time.
    PrepareWorkload();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto &rates = reporter.bytesPerSecond;
    const auto memory = rates.find("BM_MurmurInMemory");
    const auto file = rates.find("BM_FullHashCachedFile");
    // A benchmark filter can leave out either case, and then no ratio is printed.
    if (memory != rates.end() && file != rates.end()) {
        // A ratio of rates, so higher is better for the file hash: 2 GiB/s from the file against 4
        // in memory prints 0.500.
        std::printf("full hash of a cached file / hash in memory: %.3f\n",
                    file->second / memory->second);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing after the results are out.
    fs::remove_all(TheWorkload().folder, ignored);
    benchmark::Shutdown();
    return 0;
}
