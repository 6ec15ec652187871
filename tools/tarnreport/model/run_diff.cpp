/*
 * Compares two runs that are already read into ReportData, one dimension at a time. DiffRuns has
 * each run summed into a map by name, merges both maps into rows that note which run had the name,
 * drops the rows without a change and sorts the rest by the size of the change. Names are the only
 * link between the runs, so a renamed item shows as one that disappeared and one that appeared.
 */
#include "model/run_diff.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace tarn::tool {

namespace {

using Totals = std::map<std::string, DiffFigures>;

// A new name starts from zero and a repeated one adds up: an owner with 40 bytes in one share and
// 30 in another ends at 70.
void Add(Totals &totals, const std::string &name, uint64_t files, uint64_t bytes) {
    DiffFigures &figures = totals[name];
    figures.files += files;
    figures.bytes += bytes;
}

Totals TotalsOf(const ReportData &data, DiffDimension dimension) {
    Totals totals;
    switch (dimension) {
        case DiffDimension::kShares:
            for (const ShareFigures &share : data.shares)
                Add(totals, share.name, share.files, share.bytes);
            break;
        case DiffDimension::kFolders:
            // Keyed by path and not by id, so that a folder is matched by where it lies.
            for (const auto &[id, folder] : data.folders)
                Add(totals, folder.path, folder.files, folder.bytes);
            break;
        case DiffDimension::kOwners:
            for (const OwnerFigures &owner : data.owners)
                Add(totals, owner.user, owner.files, owner.bytes);
            break;
        case DiffDimension::kTypes:
            for (const TypeFigures &type : data.types) {
                // Extension rows are skipped, as their bytes are already in the category's total
                // and would count twice.
                if (type.categoryTotal)
                    Add(totals, CategoryName(type.category), type.files, type.bytes);
            }
            break;
    }
    return totals;
}

uint64_t Magnitude(int64_t change) {
    // Negating as unsigned also holds for the lowest int64_t, whose positive value does not fit
    // the signed type. For -5 it gives 5.
    return change < 0 ? 0 - static_cast<uint64_t>(change) : static_cast<uint64_t>(change);
}

}  // namespace

int64_t DiffRow::FileChange() const {
    // Both sides become signed before the subtraction, so going from 10 files to 7 gives -3
    // instead of wrapping round.
    return static_cast<int64_t>(now.files) - static_cast<int64_t>(was.files);
}

int64_t DiffRow::ByteChange() const {
    return static_cast<int64_t>(now.bytes) - static_cast<int64_t>(was.bytes);
}

const char *DiffRow::Change() const {
    // Presence is tested first, since a row missing from one run has zeros on that side and would
    // otherwise read as growth or shrinkage.
    if (!before)
        return "appeared";
    if (!after)
        return "disappeared";
    const int64_t bytes = ByteChange();
    if (bytes != 0)
        return bytes > 0 ? "grew" : "shrank";
    // Reached with equal bytes, where a row kept by DiffRuns must differ in files.
    return FileChange() > 0 ? "grew" : "shrank";
}

std::vector<DiffRow> DiffRuns(const ReportData &before, const ReportData &after,
                              DiffDimension dimension) {
    const Totals was = TotalsOf(before, dimension);
    const Totals now = TotalsOf(after, dimension);
    std::map<std::string, DiffRow> rows;
    for (const auto &[name, figures] : was) {
        DiffRow &row = rows[name];
        row.name = name;
        row.before = true;
        row.was = figures;
    }
    for (const auto &[name, figures] : now) {
        DiffRow &row = rows[name];
        row.name = name;
        row.after = true;
        row.now = figures;
    }
    std::vector<DiffRow> changed;
    for (auto &[name, row] : rows) {
        // A name present in only one run is kept even if its figures are zero, such as a new empty
        // folder.
        if (!row.before || !row.after || row.FileChange() != 0 || row.ByteChange() != 0)
            changed.push_back(std::move(row));
    }
    std::sort(changed.begin(), changed.end(), [](const DiffRow &a, const DiffRow &b) {
        // The sides are swapped for the two magnitudes, which puts the greatest first, but not for
        // the name, which stays ascending. A loss of 900 bytes comes before a gain of 500.
        return std::make_tuple(Magnitude(b.ByteChange()), Magnitude(b.FileChange()), a.name) <
               std::make_tuple(Magnitude(a.ByteChange()), Magnitude(a.FileChange()), b.name);
    });
    return changed;
}

const char *DimensionName(DiffDimension dimension) {
    switch (dimension) {
        case DiffDimension::kShares:
            return "shares";
        case DiffDimension::kFolders:
            return "folders";
        case DiffDimension::kOwners:
            return "owners";
        case DiffDimension::kTypes:
            return "types";
    }
    return "";
}

}  // namespace tarn::tool
