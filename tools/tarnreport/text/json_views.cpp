/*
 * Writes a report as one JSON object to a stream, limited to the views asked for. The smaller
 * sections are gathered in a single JsonWriter by helpers that each add one keyed array. The
 * duplicate groups are instead visited one by one and flushed after each, so the writer does not
 * hold the whole list. As output has begun by then, a failing visit leaves a partial document
 * behind.
 */
#include "text/json_views.h"

#include "text/json_text.h"
#include "text/text_views.h"

namespace tarn::tool {

namespace {

// Adds only the elements; the caller must have opened the array and must close it. Share and path
// go through Text, so either can bring a _base64 member along.
void WriteFiles(JsonWriter &json, const std::vector<ListedFile> &files) {
    for (const ListedFile &file : files) {
        json.BeginObject()
            .Text("share", file.share)
            .Text("path", file.path)
            .Number("size", file.size)
            .Signed("mtime", file.mtime)
            .Signed("atime", file.atime)
            .EndObject();
    }
}

void WriteShares(JsonWriter &json, const ReportData &data) {
    json.BeginArray("shares");
    for (const ShareFigures &share : data.shares) {
        json.BeginObject()
            .Text("name", share.name)
            .Text("path", share.path)
            .Number("files", share.files)
            .Number("folders", share.folders)
            .Number("bytes", share.bytes)
            .Number("flagged_files", share.flaggedFiles)
            .Number("flagged_bytes", share.flaggedBytes)
            .EndObject();
    }
    json.EndArray();
}

// The list is flat: parent refers to another entry's id, and a reader rebuilds the tree from the
// two.
void WriteFolders(JsonWriter &json, const ReportData &data) {
    json.BeginArray("folders");
    for (const auto &[id, folder] : data.folders) {
        json.BeginObject()
            .Number("id", id)
            .Number("parent", folder.parentId)
            .Text("share", folder.share)
            .Text("path", folder.path)
            .Number("files", folder.files)
            .Number("bytes", folder.bytes)
            .EndObject();
    }
    json.EndArray();
}

void WriteOwners(JsonWriter &json, const ReportData &data) {
    json.BeginArray("owners");
    for (const OwnerFigures &owner : data.owners) {
        json.BeginObject()
            .Number("uid", owner.uid)
            .Text("user", owner.user)
            .Text("share", owner.share)
            .Number("files", owner.files)
            .Number("bytes", owner.bytes)
            .EndObject();
    }
    json.EndArray();
}

void WriteTypes(JsonWriter &json, const ReportData &data) {
    json.BeginArray("types");
    for (const TypeFigures &type : data.types) {
        json.BeginObject().Text("share", type.share).Text("type", CategoryName(type.category));
        // A category's total has a null extension, which keeps it apart from a row whose extension
        // is an empty string.
        if (type.categoryTotal) {
            json.Null("extension");
        } else {
            json.Text("extension", type.extension);
        }
        json.Number("files", type.files).Number("bytes", type.bytes).EndObject();
    }
    json.EndArray();
}

void Flush(JsonWriter &json, FILE *out) {
    std::fputs(json.Take().c_str(), out);
}

// The totals stand before the list in the output, so they have to be counted before this call; the
// visit here only writes the groups.
bool WriteDuplicates(JsonWriter &json, const ReportData &data, const DuplicateTotals &totals,
                     const DuplicateGroupVisit &visit, FILE *out, std::string &error) {
    // "probable" is the inverse of fullComparison: it is true when the groups do not rest on a
    // full comparison.
    json.BeginObject("duplicates")
        .Bool("searched", data.facts.duplicatesSearched)
        .Bool("probable", !data.facts.fullComparison)
        .Number("groups", totals.groups)
        .Number("files", totals.files)
        .Number("reclaimable_bytes", totals.reclaimable)
        .Number("limit", data.facts.duplicateLimit)
        .Number("sets_left", data.facts.duplicateSetsLeft)
        .Number("files_left", data.facts.duplicateFilesLeft)
        .Bool("complete", data.facts.duplicateComplete)
        .BeginArray("list");
    const bool read = visit(
        [&json, out](DuplicateGroup &group) {
            json.BeginObject().Number("size", group.size).BeginArray("files");
            WriteFiles(json, group.files);
            json.EndArray().EndObject();
            // The first flush also carries the opening members of "duplicates"; each later one
            // carries a comma and one group.
            Flush(json, out);
            return true;
        },
        error);
    // Closes the array and object in the writer even after a failed visit, but the caller then
    // returns without flushing them.
    json.EndArray().EndObject();
    return read;
}

}  // namespace

// Returns false only when the duplicate visit fails, with its message in error; the text in out is
// then incomplete and must not be taken for a document.
bool WriteReportJson(const ReportData &data, const std::set<View> &views,
                     const std::string &profile, const std::string &runFolder,
                     const DuplicateTotals &totals, const DuplicateGroupVisit &visit, FILE *out,
                     std::string &error) {
    // An empty set selects every view. The "run" member is written whatever the selection.
    const auto wanted = [&views](View view) { return views.empty() || views.count(view) != 0; };
    JsonWriter json;
    json.BeginObject();
    json.BeginObject("run")
        .Text("profile", profile)
        .Text("folder", runFolder)
        .Bool("full_comparison", data.facts.fullComparison)
        .Number("allocated_bytes", data.facts.allocatedBytes)
        .Number("unreadable", data.facts.unreadable)
        .Number("duplicate_files_lost", data.facts.duplicateFilesLost)
        .Number("excluded_files", data.facts.excludedFiles)
        .Number("excluded_folders", data.facts.excludedFolders)
        .EndObject();
    if (wanted(View::kShares))
        WriteShares(json, data);
    if (wanted(View::kFolders))
        WriteFolders(json, data);
    if (wanted(View::kOwners))
        WriteOwners(json, data);
    if (wanted(View::kTypes))
        WriteTypes(json, data);
    const std::pair<View, ListKind> lists[] = {{View::kLargest, ListKind::kLargest},
                                               {View::kNewest, ListKind::kNewest},
                                               {View::kOldest, ListKind::kOldest},
                                               {View::kUntouched, ListKind::kUntouched}};
    for (const auto &[view, kind] : lists) {
        if (!wanted(view))
            continue;
        // The array is opened before the lookup, so a wanted list that the data does not hold
        // appears as [] and not as a missing key.
        json.BeginArray(ListName(kind));
        const auto list = data.lists.find(kind);
        if (list != data.lists.end())
            WriteFiles(json, list->second);
        json.EndArray();
    }
    if (wanted(View::kDuplicates)) {
        // Sends out the sections gathered so far, so that they do not stay in memory during the
        // visit.
        Flush(json, out);
        if (!WriteDuplicates(json, data, totals, visit, out, error))
            return false;
    }
    json.EndObject();
    Flush(json, out);
    std::fputc('\n', out);
    return true;
}

}  // namespace tarn::tool
