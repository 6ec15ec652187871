/*
 * Turns the run's figures into the statement that defines window.TARN_REPORT, built up in a single
 * string. PageDataScript opens the outer object; for each section it writes a key, announces a
 * value with Nested() and passes the same string to a Write function, whose own ScriptList
 * supplies that value. A list's closing bracket comes when it leaves its scope, so an inner list
 * must be gone before the outer one is used again. Table rows are arrays without field names: the
 * order of their values is the format, and the page's script has to change with it.
 */
#include "page/report_page_data.h"

#include <algorithm>
#include <vector>

#include "page/report_page_script.h"

namespace tarn::tool {

namespace {

// Named keys here, unlike the table rows, so a figure can be added without shifting the others.
void WriteRun(const ReportData &data, const ReportPageInput &input, std::string &out) {
    ScriptList run(out, '{');
    run.Key("profile").Text(input.profile);
    run.Key("time").Text(input.runTime);
    run.Key("allocatedBytes").Number(data.facts.allocatedBytes);
    run.Key("skippedItems").Number(data.facts.unreadable);
    run.Key("duplicatesSearched").Bool(data.facts.duplicatesSearched);
    run.Key("fullComparison").Bool(data.facts.fullComparison);
    run.Key("duplicateLimit").Number(data.facts.duplicateLimit);
    run.Key("duplicateSetsLeft").Number(data.facts.duplicateSetsLeft);
    run.Key("duplicateFilesLeft").Number(data.facts.duplicateFilesLeft);
}

// No labels give an empty object, so the key "labels" is on the page in either case.
void WriteLabels(const PageLabels &labels, std::string &out) {
    ScriptList object(out, '{');
    for (const auto &[key, text] : labels)
        object.Key(key).Text(text);
}

void WriteShares(const ReportData &data, std::string &out) {
    ScriptList shares(out);
    for (const ShareFigures &share : data.shares) {
        shares.Nested();
        ScriptList row(out);
        // Row: name, path, files, folders, bytes, flagged files, flagged bytes.
        row.Name(share.name).Name(share.path).Number(share.files).Number(share.folders);
        row.Number(share.bytes).Number(share.flaggedFiles).Number(share.flaggedBytes);
    }
}

// folderData: {link: the chunk files' folder relative to the page ("" when they are inlined),
// chunks: their number, perChunk: folders per chunk, filesKept: the largest files listed per
// folder, roots: flat, six values per share root: number, name, files, bytes, allocated,
// path}
void WriteFolderData(const PageFolders &folders, const ReportPageInput &input, std::string &out) {
    ScriptList object(out, '{');
    // The directory decides, not the link: folderDataLink has a default even when the chunks are
    // inlined, and writing it then would point the page at files that were not made.
    object.Key("link").Text(input.folderDataDirectory.empty() ? "" : input.folderDataLink);
    object.Key("chunks").Number(folders.ChunkCount());
    // Sent with the data, so that the page need not repeat the writer's constant.
    object.Key("perChunk").Number(kFoldersPerChunk);
    object.Key("filesKept").Number(kPageFilesPerFolder);
    object.Key("roots").Nested();
    ScriptList roots(out);
    // There is no Nested() per root, so the values run on in one array: root i starts at index 6 *
    // i, the third root filling 12 to 17.
    for (const FolderRoot &root : folders.Roots()) {
        roots.Number(root.number).Text(root.name).Number(root.files).Number(root.bytes);
        roots.Number(root.allocated).Text(root.path);
    }
}

void WriteOwners(const ReportData &data, std::string &out) {
    ScriptList owners(out);
    for (const OwnerFigures &owner : data.owners) {
        owners.Nested();
        ScriptList row(out);
        // Row: user, uid, share, files, bytes. The uid is written beside the name, so rows with
        // equal names can still be told apart.
        row.Name(owner.user).Number(owner.uid).Name(owner.share).Number(owner.files);
        row.Number(owner.bytes);
    }
}

void WriteTypes(const ReportData &data, std::string &out) {
    ScriptList types(out);
    for (const TypeFigures &type : data.types) {
        types.Nested();
        ScriptList row(out);
        row.Text(type.category);
        // A category's total has null in the extension's place, which keeps it distinct from a row
        // whose extension is the empty string.
        if (type.categoryTotal) {
            row.Null();
        } else {
            row.Name(type.extension);
        }
        row.Name(type.share).Number(type.files).Number(type.bytes);
    }
}

void WriteLists(const ReportData &data, std::string &out) {
    ScriptList lists(out, '{');
    for (const auto &[kind, files] : data.lists) {
        // Each list goes under its kind's name, so the page finds it by key and not by position.
        lists.Key(ListName(kind)).Nested();
        ScriptList list(out);
        for (const ListedFile &file : files) {
            list.Nested();
            ScriptList row(out);
            // Times are signed because a file dated before 1970 has a negative one.
            row.Name(file.share).Name(file.path).Number(file.size).Signed(file.mtime);
            row.Signed(file.atime);
        }
    }
}

void WriteDuplicates(const ReportData &data, std::string &out) {
    ScriptList groups(out);
    for (const DuplicateGroup &group : data.duplicates) {
        groups.Nested();
        ScriptList row(out);
        // Row: size, then an array of the files. The size stands once per group, and each file
        // adds only share, path and modification time.
        row.Number(group.size).Nested();
        ScriptList files(out);
        for (const ListedFile &file : group.files) {
            files.Nested();
            ScriptList entry(out);
            entry.Name(file.share).Name(file.path).Signed(file.mtime);
        }
    }
}

void WriteCsv(const ReportPageInput &input, std::string &out) {
    // Indexed by list kind (0 largest, 1 newest, 2 oldest), so the order must follow those
    // numbers.
    static const char *const kListKeys[] = {"largest_files", "newest_files", "oldest_files"};
    ScriptList links(out);
    for (const CsvList &list : input.csvLists) {
        links.Nested();
        ScriptList row(out);
        // The range is checked before the array is indexed: kind 2 gives "oldest_files", while -1
        // or 3 falls back to the list's own variable name.
        row.Text(list.kind >= 0 && list.kind < 3 ? kListKeys[list.kind] : list.variable);
        row.Text(list.download);
    }
}

// A volume stored under a name longer than a record holds shows under the cut name and "...".
void WriteHistory(const std::vector<StoredVolume> &history, std::string &out) {
    ScriptList volumes(out);
    for (const StoredVolume &volume : history) {
        volumes.Nested();
        ScriptList row(out);
        row.Text(volume.nameCut ? volume.name + "..." : volume.name);
        // Null means no forecast, which differs from 0, a forecast of zero days. The value is
        // written either way, so the samples stay third in the row.
        if (volume.daysUntilFull) {
            row.Signed(*volume.daysUntilFull);
        } else {
            row.Null();
        }
        row.Nested();
        ScriptList samples(out);
        // The samples keep the order of the history, newest first; each is time, used and free
        // bytes, and the stored percent text is left out.
        for (const StoredSample &sample : volume.samples) {
            samples.Nested();
            ScriptList entry(out);
            entry.Signed(sample.time).Number(sample.used).Number(sample.free);
        }
    }
}

// Shares and owners both go through here, so a change to the row changes both tables.
void WriteGrowthRows(const std::vector<FleetGrowth> &rows, std::string &out) {
    ScriptList list(out);
    for (const FleetGrowth &growth : rows) {
        list.Nested();
        ScriptList row(out);
        row.Text(growth.name).Signed(growth.firstRun).Signed(growth.lastRun);
        row.Number(growth.firstBytes).Number(growth.lastBytes);
    }
}

// fleet: {shares: [[name, first run, last run, first bytes, last bytes], ...], owners: [...],
// error: text}
void WriteFleet(const FleetGrowthSection &fleet, std::string &out) {
    ScriptList object(out, '{');
    object.Key("shares").Nested();
    WriteGrowthRows(fleet.shares, out);
    object.Key("owners").Nested();
    WriteGrowthRows(fleet.owners, out);
    // Written whether or not there are rows, so an error can stand beside empty tables.
    object.Key("error").Text(fleet.error);
}

void WriteChangeRows(const std::vector<DiffRow> &rows, std::string &out) {
    ScriptList list(out);
    for (const DiffRow &change : rows) {
        list.Nested();
        ScriptList row(out);
        // Then and now alternate: a share that went from 10 files and 500 bytes to 12 files and
        // 700 bytes ends in 10, 12, 500, 700.
        row.Text(change.name).Text(change.Change()).Number(change.was.files);
        row.Number(change.now.files).Number(change.was.bytes).Number(change.now.bytes);
    }
}

// since: {run: previous run's time, shares: [[name, change, files then, files now, bytes then,
// bytes now], ...], folders, owners, types}
void WriteSinceLastRun(const SinceLastRun &since, std::string &out) {
    ScriptList object(out, '{');
    object.Key("run").Text(since.previousRun);
    object.Key("shares").Nested();
    WriteChangeRows(since.shares, out);
    object.Key("folders").Nested();
    WriteChangeRows(since.folders, out);
    object.Key("owners").Nested();
    WriteChangeRows(since.owners, out);
    object.Key("types").Nested();
    WriteChangeRows(since.types, out);
}

}  // namespace

std::string PageDataScript(const ReportData &data, const ReportPageInput &input,
                           const PageLabels &labels, const std::vector<StoredVolume> &history,
                           const PageFolders &folders, const std::string &inlineChunks) {
    std::string out = "window.TARN_REPORT = ";
    {
        // The block ends the outer object before the semicolon is added below.
        ScriptList page(out, '{');
        page.Key("run").Nested();
        WriteRun(data, input, out);
        page.Key("labels").Nested();
        WriteLabels(labels, out);
        page.Key("shares").Nested();
        WriteShares(data, out);
        page.Key("folderData").Nested();
        WriteFolderData(folders, input, out);
        page.Key("owners").Nested();
        WriteOwners(data, out);
        page.Key("types").Nested();
        WriteTypes(data, out);
        page.Key("lists").Nested();
        WriteLists(data, out);
        page.Key("duplicates").Nested();
        WriteDuplicates(data, out);
        page.Key("csv").Nested();
        WriteCsv(input, out);
        page.Key("history").Nested();
        WriteHistory(history, out);
        // An unset section gets no key at all, so the page can tell "not available" from a section
        // with empty tables; the same holds for "since".
        if (input.fleet) {
            page.Key("fleet").Nested();
            WriteFleet(*input.fleet, out);
        }
        if (input.sinceLastRun) {
            page.Key("since").Nested();
            WriteSinceLastRun(*input.sinceLastRun, out);
        }
    }
    out += ";\n";
    // The chunks are statements of their own and follow the finished one, so window.TARN_REPORT is
    // defined when they run. The string is empty when the chunks went to files.
    return out + inlineChunks;
}

}  // namespace tarn::tool
