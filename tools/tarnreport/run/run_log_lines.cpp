/*
 * Builds the text of one line for a run's start and one for its end, and leaves the writing to the
 * caller. The start line sets down the shares and settings the run works with; the end line gives
 * either the failure or totals added up from the outcome. Names and profile values pass through
 * EscapeName on their way in.
 */
#include "run/run_log_lines.h"

#include <cstdio>

#include "common/name_escape.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

// The keys of a profile that change what its run reads, finds or keeps, in the order a reader
// thinks of them.
constexpr const char *kRunKeys[] = {
    "duplicate_dupfind",  "duplicate_number", "duplicate_filename", "duplicate_mtime",
    "duplicate_complete", "hash_cache",       "exclude_patterns",   "skip_folder_names",
    "flag_patterns",      "keep_runs",        "export_url",
};

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

std::string RunStartLine(const std::string &profile,
                         const std::vector<std::pair<std::string, std::string>> &shares,
                         const HashPtr &settings, bool fullComparison, unsigned threads) {
    std::string line = "run of profile '" + EscapeName(profile) + "' started: shares ";
    if (shares.empty())
        line += "none";
    for (size_t i = 0; i < shares.size(); ++i) {
        line += (i == 0 ? "" : ", ") + EscapeName(shares[i].first) + " (" +
                EscapeName(shares[i].second) + ")";
    }
    // Taken from the argument and not from settings, because a run request can override the
    // profile's choice.
    line += std::string("; duplicate_comparison=") + (fullComparison ? "full" : "sampled");
    for (const char *key : kRunKeys) {
        const std::string value = GetKey(settings, key);
        // Keys without a value are left out, so the line shows just what the profile sets.
        if (!value.empty())
            line += ", " + std::string(key) + "=" + EscapeName(value);
    }
    line +=
        "; threads: " + (threads == 0 ? std::string("one per processor") : std::to_string(threads));
    return line;
}

std::string RunEndLine(const RunOutcome &outcome, const std::string &failure, double seconds) {
    std::string line = "run of profile '" + EscapeName(outcome.profile) + "' ";
    // A failed run returns here, before any totals, since its outcome may be filled only in part.
    if (!failure.empty())
        return line + "failed: " + failure + "; took " + Seconds(seconds);
    uint64_t files = 0, folders = 0, bytes = 0;
    for (const ShareCounts &share : outcome.shares) {
        files += share.files;
        folders += share.folders;
        bytes += share.bytes;
    }
    line += "finished: success; " + Counted(files, "file", "files") + ", " +
            Counted(folders, "folder", "folders") + ", " + HumanBytes(bytes);
    // One nonzero count is enough to print both, so 3 excluded files appear beside 0 folders.
    if (outcome.facts.excludedFiles != 0 || outcome.facts.excludedFolders != 0)
        line += "; excluded " + Counted(outcome.facts.excludedFiles, "file", "files") + " and " +
                Counted(outcome.facts.excludedFolders, "folder", "folders");
    if (outcome.facts.unreadable != 0)
        line += "; " + Counted(outcome.facts.unreadable, "entry", "entries") + " could not be read";
    // A search that ran but left no report adds nothing about duplicates, which keeps it distinct
    // from a run without a search.
    if (!outcome.facts.duplicatesSearched) {
        line += "; no duplicate search";
    } else if (outcome.report != nullptr) {
        uint64_t copies = 0, reclaimable = 0;
        for (const DuplicateGroup &group : outcome.report->duplicates) {
            // Counts all files of a group, not just the surplus ones: groups of 3 and 2 files give
            // 5.
            copies += group.files.size();
            reclaimable += group.Reclaimable();
        }
        line += "; duplicates: " + Counted(outcome.report->duplicates.size(), "group", "groups") +
                ", " + Counted(copies, "file", "files") + ", " + HumanBytes(reclaimable) +
                " reclaimable";
    }
    return line + "; took " + Seconds(seconds);
}

}  // namespace tarn::tool
