// The report data of a finished run, and the report page with its three CSV lists, over a run
// that `tarnreport scan` made (of the shared trees, say /work/trees/t1m and t3m):
//
//   report_page_bench --run=RUN_FOLDER [benchmark flags]
//
// BM_ReportData reads what the page, the summary and `show` present (ReadReportData): the cost
// of the report after the walk. BM_PageAndLists reads the run and writes the page, its folder
// data and the list files of the CSV downloads, as a report run does (without zipping them).
// Run it for two builds in turn on one run folder, pair by pair, for a ratio.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <benchmark/benchmark.h>

#include "model/report_data.h"
#include "page/report_page.h"

namespace {

std::string runFolder;

void BM_ReportData(benchmark::State &state) {
    uint64_t folders = 0;
    for (auto _ : state) {
        tarn::tool::ReportData data;
        std::string error;
        if (!tarn::tool::ReadReportData(runFolder, data, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        folders = data.folders.size();
        benchmark::DoNotOptimize(data);
    }
    state.counters["folders"] = static_cast<double>(folders);
}

void BM_PageAndLists(benchmark::State &state) {
    char pattern[] = "/tmp/tarn-report-page-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no scratch folder");
        return;
    }
    const std::string scratch = pattern;
    tarn::tool::ReportPageInput input;
    input.databaseFolder = runFolder;
    input.profile = "default";
    input.runTime = "2027-01-01_00-00-00";
    input.folderDataDirectory = scratch + "/report_files";
    input.history.emplace();
    const char *names[] = {"largest", "newest", "oldest"};
    for (int kind = 0; kind < 3; ++kind) {
        const std::string name = std::string(names[kind]) + ".csv";
        input.csvLists.push_back({kind, std::string("file") + names[kind] + "List",
                                  scratch + "/" + name, "csv/" + name + ".zip"});
    }
    const std::string page = scratch + "/report.html";
    for (auto _ : state) {
        std::ofstream out(page, std::ios::binary | std::ios::trunc);
        std::string error;
        if (!tarn::tool::WriteReportPage(input, out, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::filesystem::remove_all(scratch);
}

BENCHMARK(BM_ReportData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageAndLists)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--run=", 6) == 0)
            runFolder = argv[i] + 6;
    }
    if (runFolder.empty()) {
        std::cerr << "usage: report_page_bench --run=RUN_FOLDER [benchmark flags]\n";
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
