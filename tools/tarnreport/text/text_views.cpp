/*
 * Prints a run's figures as aligned text columns, one function for each view, each starting with a
 * heading line. Names pass through EscapeName and sizes through HumanBytes before they reach the
 * output. The list views share one limit test, while the folder tree first chooses a set of folder
 * ids and then prints the tree through that set. Duplicate groups are not taken from the report
 * data but pulled one by one through a visitor, after the line with their totals.
 */
#include "text/text_views.h"

#include <ctime>
#include <map>
#include <queue>
#include <set>
#include <vector>

#include "common/name_escape.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

// The word after a file count in the views' columns, which keep their place for either form.
const char *FilesNoun(uint64_t files) {
    return NounFor(files, "file", "files");
}

// Takes the number of entries already printed, so callers pass printed++: with top 10, counts 0 to
// 9 pass and the eleventh entry is refused. A top of 0 sets no bound.
bool Within(size_t printed, const ViewLimits &limits) {
    return limits.top == 0 || printed < limits.top;
}

// Shows the time in the local time zone, to the minute, so the same run can print different hours
// on machines set to different zones.
std::string DateText(int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

// Every folder below id down to the depth limit.
void AddSubtree(const ReportData &data, uint32_t id, size_t depth, size_t limit,
                std::set<uint32_t> &shown) {
    // The depth is that of id itself, whose children lie one level deeper. Starting from a share
    // at depth 0, a limit of 3 adds three levels and a limit of 0 adds none.
    if (depth >= limit)
        return;
    for (const uint32_t child : data.folders.at(id).children) {
        shown.insert(child);
        AddSubtree(data, child, depth + 1, limit, shown);
    }
}

// The folders shown below a share: the largest folder next to those shown, again and again,
// until top are shown (0: every folder down to the depth), so the tree follows the bytes.
std::set<uint32_t> ChooseFolders(const ReportData &data, uint32_t root, const ViewLimits &limits) {
    // The share's own folder is in the set from the start and does not count towards top.
    std::set<uint32_t> shown = {root};
    if (limits.top == 0) {
        AddSubtree(data, root, 0, limits.folderDepth, shown);
        return shown;
    }
    // The bytes travel with each entry: a look-up per comparison made large trees slow.
    struct Next {
        uint64_t bytes;
        uint32_t id;
        size_t depth;
    };
    // priority_queue hands out the element that compares greatest, so a less-than on bytes yields
    // the largest folder first.
    auto bigger = [](const Next &a, const Next &b) { return a.bytes < b.bytes; };
    std::priority_queue<Next, std::vector<Next>, decltype(bigger)> next(bigger);
    next.push({data.folders.at(root).bytes, root, 0});
    bool first = true;
    // The comparison is <= because the set also holds the root: with top 2 the loop ends at three
    // ids. Say the root holds A (50) and B (30), and A holds A1 (40): A is taken first, which
    // queues A1, then A1 beats B and B is left out.
    while (!next.empty() && shown.size() <= limits.top) {
        const Next entry = next.top();
        next.pop();
        // The root is queued only to bring in its children; it is in the set already.
        if (!first)
            shown.insert(entry.id);
        first = false;
        if (entry.depth >= limits.folderDepth)
            continue;
        // Children enter the queue only after their parent has been taken, so a chosen folder's
        // parent is chosen as well. PrintFolder relies on this, as it reaches a folder only
        // through shown parents.
        for (const uint32_t child : data.folders.at(entry.id).children)
            next.push({data.folders.at(child).bytes, child, entry.depth + 1});
    }
    return shown;
}

// Prints the folder, then its shown children in their stored order, which need not be the order in
// which ChooseFolders picked them. The empty string padded to depth * 2 makes the indent: four
// spaces at depth 2. A child that is not shown ends the descent there, whatever lies below it.
void PrintFolder(const ReportData &data, const FolderFigures &folder, size_t depth,
                 const std::set<uint32_t> &shown, FILE *out) {
    std::fprintf(out, "  %14s %12s  %*s%s\n", HumanBytes(folder.bytes).c_str(),
                 GroupedNumber(folder.files).c_str(), static_cast<int>(depth * 2), "",
                 EscapeName(folder.path).c_str());
    for (const uint32_t child : folder.children) {
        if (shown.count(child) != 0)
            PrintFolder(data, data.folders.at(child), depth + 1, shown, out);
    }
}

}  // namespace

void PrintShares(const ReportData &data, FILE *out) {
    std::fprintf(out, "shares (apparent sizes):\n");
    for (const ShareFigures &share : data.shares) {
        // The strings made for c_str() live until the whole call ends, so their pointers stay
        // valid while fprintf runs. The noun columns are as wide as the plural, which keeps the
        // figures after them aligned.
        std::fprintf(out, "  %-16s %12s %-5s %10s %-7s %12s  %s\n", EscapeName(share.name).c_str(),
                     GroupedNumber(share.files).c_str(), FilesNoun(share.files),
                     GroupedNumber(share.folders).c_str(),
                     NounFor(share.folders, "folder", "folders"), HumanBytes(share.bytes).c_str(),
                     EscapeName(share.path).c_str());
    }
}

void PrintFolderTree(const ReportData &data, const ViewLimits &limits, FILE *out) {
    std::fprintf(out, "largest folders (bytes and files of the subtree):\n");
    for (const ShareFigures &share : data.shares) {
        const auto root = data.folders.find(share.id);
        // A share without an entry among the folders is passed over, which also guards the
        // at(root) look-up in ChooseFolders.
        if (root != data.folders.end())
            PrintFolder(data, root->second, 0, ChooseFolders(data, share.id, limits), out);
    }
}

void PrintOwners(const ReportData &data, const ViewLimits &limits, FILE *out) {
    std::fprintf(out, "usage by owner:\n");
    std::map<std::string, std::pair<uint64_t, uint64_t>> totals;
    size_t printed = 0;
    for (const OwnerFigures &owner : data.owners) {
        // The limit covers the whole list, across shares, rather than each share on its own.
        if (!Within(printed++, limits))
            break;
        std::fprintf(out, "  %-16s %-16s %12s %-5s %12s\n", EscapeName(owner.user).c_str(),
                     EscapeName(owner.share).c_str(), GroupedNumber(owner.files).c_str(),
                     FilesNoun(owner.files), HumanBytes(owner.bytes).c_str());
    }
}

// Goes through all types once for each share, so rows come out grouped in the order of the shares.
// Within a share the order of data.types is kept, and the output reads properly only if a
// category's total comes before its extensions.
void PrintTypes(const ReportData &data, const ViewLimits &limits, FILE *out) {
    std::fprintf(out, "usage by type and extension:\n");
    for (const ShareFigures &share : data.shares) {
        size_t printed = 0;
        for (const TypeFigures &type : data.types) {
            if (type.share != share.name)
                continue;
            if (type.categoryTotal) {
                // The count restarts at each category total, so top bounds the extensions of one
                // category. Totals themselves are printed whatever the limit.
                printed = 0;
                std::fprintf(out, "  %-16s %-16s %12s %-5s %12s\n", EscapeName(share.name).c_str(),
                             CategoryName(type.category).c_str(), GroupedNumber(type.files).c_str(),
                             FilesNoun(type.files), HumanBytes(type.bytes).c_str());
            } else if (Within(printed++, limits)) {
                const std::string extension =
                    type.extension.empty() ? "(none)" : "." + EscapeName(type.extension);
                std::fprintf(out, "  %-16s   %-14s %12s %-5s %12s\n", "", extension.c_str(),
                             GroupedNumber(type.files).c_str(), FilesNoun(type.files),
                             HumanBytes(type.bytes).c_str());
            }
        }
    }
}

void PrintList(const ReportData &data, ListKind kind, const ViewLimits &limits, FILE *out) {
    // Indexed by the value of the ListKind, so the titles must stay in the order of that enum.
    static const char *const kTitles[] = {"largest files", "newest files (modified)",
                                          "oldest files (modified)",
                                          "untouched files (not read for 90 days)"};
    std::fprintf(out, "%s:\n", kTitles[static_cast<int>(kind)]);
    const auto list = data.lists.find(kind);
    // A run without this list still gets the title line, with nothing below it.
    if (list == data.lists.end())
        return;
    size_t printed = 0;
    for (const ListedFile &file : list->second) {
        if (!Within(printed++, limits))
            break;
        if (kind == ListKind::kLargest) {
            std::fprintf(out, "  %14s  %s\n", HumanBytes(file.size).c_str(),
                         EscapeName(file.path).c_str());
        } else {
            // Untouched files are judged by their last read, so they show the access time; the
            // newest and oldest lists show the modification time.
            const int64_t when = kind == ListKind::kUntouched ? file.atime : file.mtime;
            std::fprintf(out, "  %s %12s  %s\n", DateText(when).c_str(),
                         HumanBytes(file.size).c_str(), EscapeName(file.path).c_str());
        }
    }
}

std::string DuplicatesLine(const ReportData &data) {
    return DuplicatesLine(TotalsOf(data.duplicates), data.facts);
}

std::string DuplicatesLine(const DuplicateTotals &totals, const RunFacts &facts) {
    if (!facts.duplicatesSearched)
        return "duplicates: not searched (the profile turns the search off)\n";
    // A limit of 0 alone is not enough: if the search is nevertheless marked complete, the totals
    // are reported as usual.
    if (facts.duplicateLimit == 0 && !facts.duplicateComplete)
        return "duplicates: search skipped: the limit is 0 files (--limit)\n";
    std::string line = std::string(facts.fullComparison ? "duplicates" : "probable duplicates") +
                       ": " + Counted(totals.groups, "group", "groups") + ", " +
                       Counted(totals.files, "file", "files") + ", " +
                       HumanBytes(totals.reclaimable) + " reclaimable";
    line += facts.fullComparison ? "\n" : " (compared by samples only, not by whole content)\n";
    // Sets left over add a second, indented line to the same string. With one set of 3 files left
    // it says "up to 1 candidate set (3 files) was not examined"; the verb follows the number of
    // sets, not of files.
    if (facts.duplicateSetsLeft != 0) {
        line += "  the limit of " + Counted(facts.duplicateLimit, "file", "files") +
                " ended the search: up to " +
                Counted(facts.duplicateSetsLeft, "candidate set", "candidate sets") + " (" +
                Counted(facts.duplicateFilesLeft, "file", "files") + ") " +
                (facts.duplicateSetsLeft == 1 ? "was" : "were") +
                " not examined (raise --limit, at most " +
                std::to_string(TARN_DUPLICATE_LIMIT_MAX) + ")\n";
    }
    return line;
}

// The totals come from the caller because their line is written before the first group is read. If
// reading then fails, that line and any groups already printed remain in the output.
bool PrintDuplicates(const DuplicateTotals &totals, const RunFacts &facts, const ViewLimits &limits,
                     const DuplicateGroupVisit &visit, FILE *out, std::string &error) {
    std::fputs(DuplicatesLine(totals, facts).c_str(), out);
    size_t printed = 0;
    return visit(
        [&](DuplicateGroup &group) {
            // Returning false asks the visitor to stop. With top 10 this happens when the eleventh
            // group is handed over, so that group is fetched but not printed.
            if (!Within(printed++, limits))
                return false;
            std::fprintf(out, "  %zu x %s\n", group.files.size(), HumanBytes(group.size).c_str());
            for (const ListedFile &file : group.files)
                std::fprintf(out, "      %s\n", EscapeName(file.path).c_str());
            return true;
        },
        error);
}

}  // namespace tarn::tool
