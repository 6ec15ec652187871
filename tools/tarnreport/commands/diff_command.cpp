// tarnreport diff: what changed between two finished runs, per share, folder, owner and type.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/option_checks.h"
#include "common/name_escape.h"
#include "model/report_data.h"
#include "model/run_diff.h"
#include "run/run_check.h"
#include "run/run_folders.h"
#include "run/run_log.h"
#include "text/byte_text.h"
#include "text/json_text.h"

namespace tarn::tool {

namespace {

struct DiffOptions {
    std::vector<std::string> runs;  // none, RUN_A, or RUN_A and RUN_B
    std::string profile = "default";
    // A set, so a repeated flag counts once, and the dimensions come out in enumerator order,
    // whatever their order on the command line.
    std::set<DiffDimension> dimensions;
    size_t top = 20;
    // Tells an explicit --top 20 from the default of 20: text output is cut in both cases, JSON
    // only in the first.
    bool topGiven = false;
    bool json = false;
};

struct ComparedRun {
    std::string folder;
    std::string profile;
    ReportData data;
};

// The two run folders: the ones named, the latest standing in for a missing RUN_B, or the
// profile's latest and the one before it.
bool FindRuns(const DiffOptions &options, std::string &before, std::string &after,
              std::string &error) {
    if (options.runs.size() == 2) {
        return FindRunFolder(options.profile, options.runs[0], before, error) &&
               FindRunFolder(options.profile, options.runs[1], after, error);
    }
    // An empty run name asks FindRunFolder for the latest run of the profile.
    if (options.runs.size() == 1) {
        return FindRunFolder(options.profile, options.runs[0], before, error) &&
               FindRunFolder(options.profile, "", after, error);
    }
    std::string profileFolder;
    std::vector<std::string> runs;
    if (!ListRunFolders(options.profile, profileFolder, runs, error))
        return false;
    // Besides giving a clear message, this keeps runs.size() - 2 from wrapping round below.
    if (runs.size() < 2) {
        error = "profile '" + options.profile + "' has " +
                (runs.empty() ? std::string("no finished run") : "only one finished run") +
                "; name the runs to compare (RUN_A RUN_B)";
        return false;
    }
    // The list runs from oldest to newest: of five runs, index 3 is the earlier side and index 4
    // the later.
    before = profileFolder + "/" + runs[runs.size() - 2];
    after = profileFolder + "/" + runs.back();
    return true;
}

// The profile is taken from the folder, not from --profile, because a run named by its path may
// belong to another one. The finished check comes before reading, so an unfinished run is turned
// down without loading its data.
bool ReadRun(const std::string &folder, ComparedRun &run, std::string &error) {
    run.folder = folder;
    run.profile = ProfileOfRunFolder(folder);
    if (!CheckFinishedRun(folder, error))
        return false;
    if (ReadReportData(folder, run.data, error))
        return true;
    error = "the run " + folder + " cannot be read: " + error;
    return false;
}

// The magnitude is computed in unsigned arithmetic: -1536 becomes 2^64 - 1536, and subtracting
// that from 0 gives 1536. The lowest int64_t works too, giving 2^63, where a plain negation would
// overflow. Zero gets a plus sign.
std::string SignedBytes(int64_t change) {
    if (change < 0)
        return "-" + HumanBytes(0 - static_cast<uint64_t>(change));
    return "+" + HumanBytes(static_cast<uint64_t>(change));
}

// Uses the same unsigned negation as SignedBytes; a row whose bytes alone changed shows its zero
// file change with a plus.
std::string SignedCount(int64_t change) {
    if (change < 0)
        return "-" + GroupedNumber(0 - static_cast<uint64_t>(change));
    return "+" + GroupedNumber(static_cast<uint64_t>(change));
}

// The heading of each dimension counts all changed rows, even those the limit leaves out: with 45
// changes and the default limit, it says 45 and 20 lines follow.
void PrintText(const ComparedRun &before, const ComparedRun &after,
               const std::vector<DiffDimension> &dimensions, const DiffOptions &options,
               FILE *out) {
    std::fprintf(out, "from: %s\nto:   %s\n", before.folder.c_str(), after.folder.c_str());
    for (const DiffDimension dimension : dimensions) {
        const std::vector<DiffRow> rows = DiffRuns(before.data, after.data, dimension);
        std::fprintf(out, "%s: %s changed\n", DimensionName(dimension),
                     GroupedNumber(rows.size()).c_str());
        for (size_t i = 0; i < rows.size() && (options.top == 0 || i < options.top); ++i) {
            const DiffRow &row = rows[i];
            std::fprintf(out, "  %12s %12s files  %-11s %s  (%s -> %s)\n",
                         SignedBytes(row.ByteChange()).c_str(),
                         SignedCount(row.FileChange()).c_str(), row.Change(),
                         EscapeName(row.name).c_str(), HumanBytes(row.was.bytes).c_str(),
                         HumanBytes(row.now.bytes).c_str());
        }
    }
}

void WriteRun(JsonWriter &json, const char *key, const ComparedRun &run) {
    json.BeginObject(key).Text("profile", run.profile).Text("folder", run.folder).EndObject();
}

// The document is built whole and then printed as one line. Each dimension becomes an array under
// its own name, which is empty when nothing changed.
void PrintJson(const ComparedRun &before, const ComparedRun &after,
               const std::vector<DiffDimension> &dimensions, const DiffOptions &options,
               FILE *out) {
    JsonWriter json;
    json.BeginObject();
    WriteRun(json, "before", before);
    WriteRun(json, "after", after);
    json.Bool("same_profile", before.profile == after.profile);
    for (const DiffDimension dimension : dimensions) {
        const std::vector<DiffRow> rows = DiffRuns(before.data, after.data, dimension);
        json.BeginArray(DimensionName(dimension));
        // Without --top, or with --top 0, all rows are written; --top 5 writes the first five,
        // which are the greatest changes.
        for (size_t i = 0;
             i < rows.size() && (!options.topGiven || options.top == 0 || i < options.top); ++i) {
            const DiffRow &row = rows[i];
            json.BeginObject()
                .Text("name", row.name)
                .Text("change", row.Change())
                .Number("files_before", row.was.files)
                .Number("files_after", row.now.files)
                .Signed("files_change", row.FileChange())
                .Number("bytes_before", row.was.bytes)
                .Number("bytes_after", row.now.bytes)
                .Signed("bytes_change", row.ByteChange())
                .EndObject();
        }
        json.EndArray();
    }
    json.EndObject();
    std::fprintf(out, "%s\n", json.str().c_str());
}

// Runs that cannot be found end with the usage status, since naming others may help; runs that are
// found but cannot be read end with kExitFailed.
int RunDiff(const DiffOptions &options) {
    std::string beforeFolder;
    std::string afterFolder;
    std::string error;
    if (!FindRuns(options, beforeFolder, afterFolder, error)) {
        Complain("%s\n", error.c_str());
        return kExitUsage;
    }
    ComparedRun before;
    ComparedRun after;
    if (!ReadRun(beforeFolder, before, error) || !ReadRun(afterFolder, after, error)) {
        Complain("%s\n", error.c_str());
        return kExitFailed;
    }
    // Only a note, and sent through Complain so that the JSON in the output stream stays
    // parseable; there, same_profile carries the same fact.
    if (before.profile != after.profile) {
        Complain(
            "note: the runs are of different profiles ('%s' and "
            "'%s')\n",
            before.profile.c_str(), after.profile.c_str());
    }
    std::vector<DiffDimension> dimensions(options.dimensions.begin(), options.dimensions.end());
    // No dimension flag means all four, in this order.
    if (dimensions.empty()) {
        dimensions = {DiffDimension::kShares, DiffDimension::kFolders, DiffDimension::kOwners,
                      DiffDimension::kTypes};
    }
    FILE *out = UserOutput();
    if (options.json)
        PrintJson(before, after, dimensions, options, out);
    else
        PrintText(before, after, dimensions, options, out);
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefineDiffCommand(CLI::App &command) {
    auto options = std::make_shared<DiffOptions>();
    command.description(
        "Compares two finished runs: what grew, shrank, appeared and disappeared per share,\n"
        "folder (its subtree), owner and file type, in bytes and files, the greatest change\n"
        "first. Without RUN_A, the profile's latest run against the one before; with RUN_A\n"
        "alone, RUN_A against the latest. Runs of different profiles may be compared.");
    // At most two values are accepted, and FindRuns relies on it: it handles two, then one, and
    // takes anything else as no run named.
    command
        .add_option("RUN", options->runs,
                    "RUN_A [RUN_B]: runs by their time (2026-12-24_16-05-00) or run folders' paths")
        ->expected(0, 2);
    command.add_option("--profile", options->profile, "the profile whose runs are meant")
        ->type_name("NAME")
        ->check(ProfileName())
        ->capture_default_str();
    const std::pair<const char *, std::pair<DiffDimension, const char *>> dimensions[] = {
        {"--shares", {DiffDimension::kShares, "changes of each share"}},
        {"--folders", {DiffDimension::kFolders, "changes of each folder's subtree"}},
        {"--owners", {DiffDimension::kOwners, "changes of each owner's files"}},
        {"--types", {DiffDimension::kTypes, "changes of each file type"}},
    };
    for (const auto &[name, dimension] : dimensions) {
        // The callback runs during parsing, when this loop and its array are gone, so it needs its
        // own copy of the value. C++17 also does not let a lambda capture a structured binding.
        const DiffDimension shown = dimension.first;
        command.add_flag_callback(
            name, [options, shown] { options->dimensions.insert(shown); }, dimension.second);
    }
    CLI::Option *top =
        command
            .add_option("--top", options->top,
                        "changes listed per dimension; 0 for all (default 20; JSON: all)")
            ->type_name("N")
            ->check(CountBetween(0, 1000000));
    command.add_flag("--json", options->json, "print the changes as JSON");
    // The option pointer is kept because only its count, known after parsing, shows whether --top
    // was given. The flag is set on a copy, leaving the parsed options as they were.
    return [options, top](const ToolContext &) {
        DiffOptions given = *options;
        given.topGiven = top->count() != 0;
        return RunDiff(given);
    };
}

}  // namespace tarn::tool
