/*
 * Opens a scan database, writes three text sections to a stream and closes the database again.
 * PrintScanSummary runs the printers one after another. They take no database argument and read
 * through shared handlers, so they depend on DBInit having succeeded. Each printer sets its
 * handler's cursor and then walks the entries with GetNext.
 */
#include "scan_summary.h"

#include <cinttypes>
#include <vector>

#include <tarnreport/collection.h>

namespace tarn::tool {

namespace {

void PrintShares(FILE *out) {
    std::fprintf(out, "shares:\n");
    shareHandler->SetCursor(DB_OPT_ASCENDING);
    uint32_t id = 0;
    bool done = false;
    while (shareHandler->GetNext(id, done)) {
        Folder root;
        // A share whose root folder has no record is left out without ending the list.
        if (!folderHandler->Get(id, root))
            continue;
        std::fprintf(out, "  %-20s %12" PRIu64 " files %14s  %s\n", root.name.c_str(),
                     root.sum.count, HumanBytes(root.sum.size).c_str(), root.path.c_str());
    }
}

void PrintLargestFiles(FILE *out, int limit) {
    std::fprintf(out, "largest files:\n");
    sizeMap->SetCursor(DB_OPT_DESCENDING);
    unsigned long size = 0;
    IdList ids;
    bool done = false;
    int printed = 0;
    // One step yields a size and the ids of the files that have it, so the limit is tested here
    // and again inside the id loop. A file without a path does not count towards it.
    while (printed < limit && sizeMap->GetNext(size, ids, done)) {
        for (const unsigned int id : ids) {
            if (printed == limit)
                break;
            std::string path;
            if (!fileHandler->GetFilePath(id, path))
                continue;
            std::fprintf(out, "  %14s  %s\n", HumanBytes(size).c_str(), path.c_str());
            ++printed;
        }
    }
}

void PrintDuplicateGroups(FILE *out, int limit) {
    dupHandler->SetCursor(DB_OPT_ASCENDING);
    unsigned long group = 0;
    IdList ids;
    bool done = false;
    unsigned long long groups = 0;
    unsigned long long files = 0;
    unsigned long long reclaimable = 0;
    // The totals line is printed before the groups but is known only after the walk, so the listed
    // groups wait here.
    std::vector<std::string> shown;
    while (dupHandler->GetNext(group, ids, done)) {
        File first;
        if (ids.empty() || !fileHandler->Get(ids.front(), first))
            continue;
        ++groups;
        files += ids.size();
        // One copy has to stay: three files of 4 MiB count as 8 MiB. The first file's size stands
        // for the whole group.
        reclaimable += first.size * (ids.size() - 1);
        // Groups past the limit still count in the totals; only their listing is dropped.
        if (static_cast<int>(groups) > limit)
            continue;
        std::string lines =
            "  " + std::to_string(ids.size()) + " x " + HumanBytes(first.size) + "\n";
        for (const unsigned int id : ids) {
            std::string path;
            if (fileHandler->GetFilePath(id, path))
                lines += "      " + path + "\n";
        }
        shown.push_back(lines);
    }
    std::fprintf(out, "duplicates: %llu groups, %llu files, %s reclaimable\n", groups, files,
                 HumanBytes(reclaimable).c_str());
    for (const std::string &lines : shown)
        std::fputs(lines.c_str(), out);
}

}  // namespace

std::string HumanBytes(unsigned long long bytes) {
    static const char *const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    double value = static_cast<double>(bytes);
    size_t unit = 0;
    // The second test keeps the index on the last unit, so huge counts stay in PiB.
    while (value >= 1024.0 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu B", bytes);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    }
    return text;
}

int PrintScanSummary(TLIBC_SZHASH *profile, const std::string &directory, FILE *out,
                     const SummaryOptions &options) {
    if (DBInit(profile, TARNBDB_OPEN_READ, directory.c_str()) != 0)
        return -1;
    std::fprintf(out, "scan database: %s\n", directory.c_str());
    PrintShares(out);
    PrintLargestFiles(out, options.largestFiles);
    PrintDuplicateGroups(out, options.duplicateGroups);
    // A failed close also gives -1, although the summary has been printed by then.
    return DBClose() == 0 ? 0 : -1;
}

}  // namespace tarn::tool
