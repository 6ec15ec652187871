// A finished run's database read back into plain figures: what the summary, `show` (text and
// JSON) and the report page present. Everything comes from the library's tables.
#ifndef TARN_TOOL_REPORT_DATA_H
#define TARN_TOOL_REPORT_DATA_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <tarnreport/duplicate_groups.h>
#include <tarnreport/duplicates.h>

#include "model/run_facts.h"

namespace tarn::tool {

struct ShareFigures {
    uint32_t id = 0;
    std::string name;
    std::string path;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t bytes = 0;  // apparent sizes
    uint64_t flaggedFiles = 0;
    uint64_t flaggedBytes = 0;
};

struct FolderFigures {
    uint32_t id = 0;
    uint32_t parentId = 0;  // a share's root folder is its own parent
    std::string share;
    std::string path;
    uint64_t files = 0;  // in its subtree
    uint64_t bytes = 0;
    std::vector<uint32_t> children;  // by subtree bytes, largest first
};

struct ListedFile {
    std::string share;
    std::string path;
    uint64_t size = 0;
    int64_t mtime = 0;
    int64_t atime = 0;
};

struct OwnerFigures {
    uint32_t uid = 0;
    std::string user;  // the user's name, or the number when the system does not know it
    std::string share;
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct TypeFigures {
    std::string category;        // "reportUI_file_type_image"
    bool categoryTotal = false;  // the category's total; else one extension of it
    std::string extension;       // "" for files without one
    std::string share;
    uint64_t files = 0;
    uint64_t bytes = 0;
};

struct DuplicateGroup {
    uint64_t size = 0;  // of each copy
    std::vector<ListedFile> files;
    // What the run saw of each file when it confirmed the group, beside files; empty for a run
    // that kept only dup.db.
    std::vector<StoredCopy> copies;

    uint64_t Reclaimable() const { return files.empty() ? 0 : size * (files.size() - 1); }
};

enum class ListKind { kLargest, kNewest, kOldest, kUntouched, kSmallest };

struct ReportData {
    std::vector<ShareFigures> shares;
    std::map<uint32_t, FolderFigures> folders;  // by id
    std::vector<OwnerFigures> owners;           // by bytes of all shares, then uid
    std::vector<TypeFigures> types;             // by share, category, then extension
    std::map<ListKind, std::vector<ListedFile>> lists;
    // Every group the run stored (all of them after a complete search), by bytes reclaimable,
    // largest first: what the summary, `show`, the page and duplicates.csv.zip list.
    std::vector<DuplicateGroup> duplicates;
    // What the run knew beside its database (RUN and INFO).
    RunFacts facts;
};

// Every stored duplicate group of the open scan database in folder, by bytes reclaimable,
// largest first, handed to take one at a time (which returns false to stop early); a run
// without dupgroups.db gives dup.db's groups in that order. False with a message in error when
// the groups cannot be read or name a file the database does not hold. The database must be
// open (DBInit) and data's shares read.
bool ReadDuplicateGroups(const std::string &folder, const ReportData &data,
                         const std::function<bool(DuplicateGroup &)> &take, std::string &error);

// One entry of a list by size or modification time, handed on while the list is read; false
// stops the reading (a failure).
using ListedVisit = std::function<bool(ListKind kind, const ListedFile &file)>;

// Opens the database in folder read-only, reads it and closes it. False with a message in
// error when it cannot be read. Without withDuplicates, data.duplicates stays empty: a view
// that lists every group reads them one at a time with VisitDuplicateGroups instead, so its
// memory does not grow with their number. eachListed, when given, gets every entry of the
// largest, newest and oldest lists in their order (data keeps their first entries only): what
// the CSV lists hold, from the same reading.
bool ReadReportData(const std::string &folder, ReportData &data, std::string &error,
                    bool withDuplicates = true, const ListedVisit *eachListed = nullptr);

// ReadDuplicateGroups on the database in folder, opened read-only for the visit and closed
// after it (ReadReportData must have closed it).
bool VisitDuplicateGroups(const std::string &folder, const ReportData &data,
                          const std::function<bool(DuplicateGroup &)> &take, std::string &error);

// The duplicate groups in order, handed to take one at a time (which returns false to stop).
// False with a message in error when they cannot be read.
using DuplicateGroupVisit =
    std::function<bool(const std::function<bool(DuplicateGroup &)> &take, std::string &error)>;
// The groups of the run in folder, read from its database at each visit (see
// VisitDuplicateGroups); data must outlive the visit.
DuplicateGroupVisit StoredGroupsOf(const std::string &folder, const ReportData &data);
// The groups already read into memory; groups must outlive the visit.
DuplicateGroupVisit GroupsIn(const std::vector<DuplicateGroup> &groups);

// What the duplicate lines count, gathered in one visit of the groups.
struct DuplicateTotals {
    uint64_t groups = 0;
    uint64_t files = 0;
    uint64_t reclaimable = 0;  // bytes that deleting all but one copy of each group frees

    void Add(const DuplicateGroup &group);
};
DuplicateTotals TotalsOf(const std::vector<DuplicateGroup> &groups);
bool CountDuplicateGroups(const DuplicateGroupVisit &visit, DuplicateTotals &totals,
                          std::string &error);

// The user's name, or the number when the system does not know it.
std::string UserName(uint32_t uid);

// The short name of a category key: "reportUI_file_type_image" gives "image".
std::string CategoryName(const std::string &key);
const char *ListName(ListKind kind);  // "largest", "newest", "oldest", "untouched", "smallest"

}  // namespace tarn::tool

#endif
