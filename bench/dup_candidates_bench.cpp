// Cost of gathering duplicate candidates: additions with random-order keys, as candidate keys
// are, through the handler against the same batches of 10,000 put straight into a table.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include <tarnreport/tables.h>

namespace {

// The same batch size applies to every count registered below. Both counts are multiples of it, so
// the last flush in the direct-table case falls exactly on the last candidate.
constexpr int kBatch = 10000;

// The fixed seed gives both benchmarks the same pairs. Ids ascend from 0 while keys are 32-bit
// generator outputs in no order, and a key can occur more than once.
std::vector<std::pair<unsigned long, uint32_t>> Candidates(int64_t count) {
    std::mt19937 generator(1234);
    std::vector<std::pair<unsigned long, uint32_t>> candidates;
    for (uint32_t id = 0; id < count; ++id)
        candidates.emplace_back(generator(), id);
    return candidates;
}

class ScratchDirectory {
  public:
    ScratchDirectory() {
        // mkdtemp writes the final name over the X characters, so it needs the string's own
        // writable buffer.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarn-bench-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : "";
    }
    ~ScratchDirectory() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

void BM_CandidatesThroughHandler(benchmark::State &state) {
    const auto candidates = Candidates(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the handler so that it is destroyed after it: the files are removed only
        // once the handler is gone.
        ScratchDirectory directory;
        state.ResumeTiming();
        DupFileHandler handler(directory.path(), nullptr, TARNBDB_OPEN_CREATE);
        for (const auto &[key, id] : candidates) {
            if (!handler.AddFile(key, id))
                state.SkipWithError("add failed");
        }
        // Closing stays inside the timed region, so writes put off until then count as well.
        if (!handler.Close())
            state.SkipWithError("close failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_CandidatesStraightIntoTable(benchmark::State &state) {
    const auto candidates = Candidates(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        ScratchDirectory directory;
        state.ResumeTiming();
        DBHandler<unsigned long, IdList> table(
            TLIBCBdbOpen((directory.path() + "/dup.db").c_str(), TARNBDB_OPEN_CREATE, 0));
        std::unordered_map<unsigned long, IdList> pending(10);
        int count = 0;
        for (const auto &[key, id] : candidates) {
            // Ids that share a key within a batch gather in one list, so the table gets one put
            // per distinct key.
            pending[key].push_back(id);
            // With 200,000 candidates this lets the flush through 20 times, at 10,000, 20,000 and
            // so on.
            if (++count % kBatch != 0)
                continue;
            for (const auto &[pendingKey, ids] : pending) {
                if (!table.put(pendingKey, ids))
                    state.SkipWithError("put failed");
            }
            pending.clear();
        }
        if (!table.close())
            state.SkipWithError("close failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_CandidatesThroughHandler)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_CandidatesStraightIntoTable)
    ->Arg(200000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
