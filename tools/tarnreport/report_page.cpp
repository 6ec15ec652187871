// The first, plain page: the summary and the ranked lists as tables.
#include "report_page.h"

#include <algorithm>
#include <ctime>

#include "byte_text.h"
#include "report_data.h"
#include "text_views.h"

namespace tarn::tool {

namespace {

// Escapes the five characters that have a meaning in HTML text or in quoted attributes; "a<b"
// becomes "a&lt;b". Other bytes pass unchanged, so UTF-8 names stay whole. Escaping twice would
// show the entities themselves, so callers pass plain text.
std::string Html(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Shows the time in the local zone of the machine that writes the page. The format needs 19
// characters and a terminator, which fits the buffer for four-digit years.
std::string DateText(int64_t seconds) {
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Cells are escaped here, so callers hand over raw names and paths. The number of cells must match
// the Head call that opened the table.
void Row(std::ostream &out, std::initializer_list<std::string> cells) {
    out << "<tr>";
    for (const std::string &cell : cells)
        out << "<td>" << Html(cell) << "</td>";
    out << "</tr>\n";
}

// Leaves the table open for the rows that follow; the caller writes the closing tag.
void Head(std::ostream &out, const std::string &title, std::initializer_list<std::string> cells) {
    out << "<h2>" << Html(title) << "</h2>\n<table>\n<tr>";
    for (const std::string &cell : cells)
        out << "<th>" << Html(cell) << "</th>";
    out << "</tr>\n";
}

void WriteShares(const ReportData &data, const ReportPageInput &input, std::ostream &out) {
    Head(out, "Shares", {"share", "path", "files", "folders", "bytes (apparent)"});
    for (const ShareFigures &share : data.shares) {
        Row(out, {share.name, share.path, GroupedNumber(share.files), GroupedNumber(share.folders),
                  HumanBytes(share.bytes)});
    }
    // Both figures come from the run's input and not from the database, which does not keep them.
    out << "</table>\n<p>Allocated on disk: " << Html(HumanBytes(input.allocatedBytes))
        << ". Skipped (unreadable): " << input.skippedItems << ".</p>\n";
}

void WriteFolders(const ReportData &data, std::ostream &out) {
    Head(out, "Largest folders", {"folder", "share", "files", "bytes"});
    // Sorting pointers avoids copying the folder records. They point into data, which stays
    // unchanged while this function runs.
    std::vector<const FolderFigures *> folders;
    for (const auto &[id, folder] : data.folders)
        folders.push_back(&folder);
    // Folders of equal size keep the order they have in data.folders, so the same data gives the
    // same table.
    std::stable_sort(
        folders.begin(), folders.end(),
        [](const FolderFigures *a, const FolderFigures *b) { return a->bytes > b->bytes; });
    // The cut comes after the sort, so the 50 rows are the largest folders; with fewer folders the
    // table is just shorter.
    for (size_t i = 0; i < folders.size() && i < 50; ++i) {
        Row(out, {folders[i]->path, folders[i]->share, GroupedNumber(folders[i]->files),
                  HumanBytes(folders[i]->bytes)});
    }
    out << "</table>\n";
}

void WriteOwnersAndTypes(const ReportData &data, std::ostream &out) {
    Head(out, "Usage by owner", {"owner", "share", "files", "bytes"});
    for (const OwnerFigures &owner : data.owners)
        Row(out, {owner.user, owner.share, GroupedNumber(owner.files), HumanBytes(owner.bytes)});
    out << "</table>\n";
    Head(out, "Usage by type", {"share", "type", "extension", "files", "bytes"});
    for (const TypeFigures &type : data.types) {
        // A category total has no extension of its own to show, so "(all)" marks it among the rows
        // of single extensions.
        Row(out,
            {type.share, CategoryName(type.category), type.categoryTotal ? "(all)" : type.extension,
             GroupedNumber(type.files), HumanBytes(type.bytes)});
    }
    out << "</table>\n";
}

void WriteLists(const ReportData &data, std::ostream &out) {
    // The order of this table is the order of the lists on the page. A new kind needs an entry
    // here and its list in data.lists.
    static const std::pair<ListKind, const char *> kLists[] = {
        {ListKind::kLargest, "Largest files"},
        {ListKind::kNewest, "Newest files"},
        {ListKind::kOldest, "Oldest files"},
        {ListKind::kUntouched, "Files not read for 90 days"}};
    for (const auto &[kind, title] : kLists) {
        Head(out, title, {"share", "file", "bytes", "modified", "read"});
        for (const ListedFile &file : data.lists.at(kind)) {
            // Sizes are written as full numbers here, unlike in the folder table, so that files of
            // nearly equal size can be told apart.
            Row(out, {file.share, file.path, GroupedNumber(file.size), DateText(file.mtime),
                      DateText(file.atime)});
        }
        out << "</table>\n";
    }
}

void WriteDuplicates(const ReportData &data, const ReportPageInput &input, std::ostream &out) {
    // Gathers the run's facts about the search, so that the sentence from DuplicatesLine can take
    // them into account along with the groups found.
    DuplicateSearch search;
    search.searched = input.duplicatesSearched;
    search.full = input.fullComparison;
    search.limit = input.duplicateLimit;
    search.setsLeft = input.duplicateSetsLeft;
    search.limitKnown = true;
    out << "<h2>Duplicates</h2>\n<p>" << Html(DuplicatesLine(data, search)) << "</p>\n";
    // The sentence above is written in any case; with no groups the table is left out instead of
    // standing there empty.
    if (data.duplicates.empty())
        return;
    out << "<table>\n<tr><th>group</th><th>share</th><th>file</th><th>bytes</th></tr>\n";
    size_t number = 0;
    for (const DuplicateGroup &group : data.duplicates) {
        // Numbers start at 1 and the files of one group share theirs, which is how a reader sees
        // where a group ends.
        ++number;
        for (const ListedFile &file : group.files)
            Row(out, {std::to_string(number), file.share, file.path, GroupedNumber(file.size)});
    }
    out << "</table>\n";
}

}  // namespace

// Reads all data before the first byte is written, so a database that cannot be read leaves out
// untouched.
int WriteReportPage(const ReportPageInput &input, std::ostream &out, std::string &error) {
    ReportData data;
    if (!ReadReportData(input.databaseFolder, data, error))
        return -1;
    // The charset is declared before the title, because names in the page are written as raw UTF-8
    // bytes.
    out << "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>tarnreport "
        << Html(input.profile) << " " << Html(input.runTime) << "</title>\n"
        << "<style>body{font-family:sans-serif}table{border-collapse:collapse}"
           "td,th{border:1px solid #ccc;padding:2px 6px;text-align:left}</style>\n"
        << "</head><body>\n<h1>Report " << Html(input.profile) << ", " << Html(input.runTime)
        << "</h1>\n";
    WriteShares(data, input, out);
    WriteFolders(data, out);
    WriteOwnersAndTypes(data, out);
    WriteLists(data, out);
    WriteDuplicates(data, input, out);
    out << "</body></html>\n";
    // A stream keeps its error state, so one test at the end covers every write above. The flush
    // comes first so that an error in the buffered rest shows up too.
    out.flush();
    if (!out) {
        error = "writing the page failed";
        return -1;
    }
    return 0;
}

}  // namespace tarn::tool
