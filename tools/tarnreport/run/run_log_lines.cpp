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
    line += std::string("; duplicate_comparison=") + (fullComparison ? "full" : "sampled");
    for (const char *key : kRunKeys) {
        const std::string value = GetKey(settings, key);
        if (!value.empty())
            line += ", " + std::string(key) + "=" + EscapeName(value);
    }
    line +=
        "; threads: " + (threads == 0 ? std::string("one per processor") : std::to_string(threads));
    return line;
}

std::string RunEndLine(const RunFacts &facts, const std::string &failure, double seconds) {
    std::string line = "run of profile '" + EscapeName(facts.profile) + "' ";
    if (!failure.empty())
        return line + "failed: " + failure + "; took " + Seconds(seconds);
    uint64_t files = 0, folders = 0, bytes = 0;
    for (const ShareCounts &share : facts.shares) {
        files += share.files;
        folders += share.folders;
        bytes += share.bytes;
    }
    line += "finished: success; " + Counted(files, "file", "files") + ", " +
            Counted(folders, "folder", "folders") + ", " + HumanBytes(bytes);
    if (facts.excludedFiles != 0 || facts.excludedFolders != 0)
        line += "; excluded " + Counted(facts.excludedFiles, "file", "files") + " and " +
                Counted(facts.excludedFolders, "folder", "folders");
    if (facts.skippedItems != 0)
        line += "; " + Counted(facts.skippedItems, "entry", "entries") + " could not be read";
    if (!facts.duplicatesSearched) {
        line += "; no duplicate search";
    } else if (facts.report != nullptr) {
        uint64_t copies = 0, reclaimable = 0;
        for (const DuplicateGroup &group : facts.report->duplicates) {
            copies += group.files.size();
            reclaimable += group.Reclaimable();
        }
        line += "; duplicates: " + Counted(facts.report->duplicates.size(), "group", "groups") +
                ", " + Counted(copies, "file", "files") + ", " + HumanBytes(reclaimable) +
                " reclaimable";
    }
    return line + "; took " + Seconds(seconds);
}

}  // namespace tarn::tool
