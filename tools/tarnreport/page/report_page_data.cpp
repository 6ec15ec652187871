#include "page/report_page_data.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

#include "page/report_page_script.h"

namespace tarn::tool {

namespace {

void WriteRun(const ReportPageInput &input, std::string &out) {
    ScriptList run(out, '{');
    run.Key("profile").Text(input.profile);
    run.Key("time").Text(input.runTime);
    run.Key("allocatedBytes").Number(input.allocatedBytes);
    run.Key("skippedItems").Number(input.skippedItems);
    run.Key("duplicatesSearched").Bool(input.duplicatesSearched);
    run.Key("fullComparison").Bool(input.fullComparison);
    run.Key("duplicateLimit").Number(input.duplicateLimit);
    run.Key("duplicateSetsLeft").Number(input.duplicateSetsLeft);
    run.Key("duplicateFilesLeft").Number(input.duplicateFilesLeft);
}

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
        row.Text(share.name).Text(share.path).Number(share.files).Number(share.folders);
        row.Number(share.bytes).Number(share.flaggedFiles).Number(share.flaggedBytes);
    }
}

// The largest folders, parents before children: a parent holds at least its child's bytes and
// has the smaller id, so the first folders by (bytes, id) include the parents of each.
std::vector<const FolderFigures *> ShownFolders(const ReportData &data) {
    std::vector<const FolderFigures *> folders;
    folders.reserve(data.folders.size());
    for (const auto &[id, folder] : data.folders)
        folders.push_back(&folder);
    std::sort(folders.begin(), folders.end(), [](const FolderFigures *a, const FolderFigures *b) {
        return a->bytes != b->bytes ? a->bytes > b->bytes : a->id < b->id;
    });
    if (folders.size() > kPageFolderLimit)
        folders.resize(kPageFolderLimit);
    return folders;
}

// A folder's name below its parent; a share's root shows the share's name.
std::string FolderName(const FolderFigures &folder, const FolderFigures *parent) {
    if (parent == nullptr)
        return folder.share;
    const std::string &above = parent->path;
    if (folder.path.size() > above.size() + 1 && folder.path.compare(0, above.size(), above) == 0 &&
        folder.path[above.size()] == '/')
        return folder.path.substr(above.size() + 1);
    return folder.path;
}

void WriteFolders(const ReportData &data, std::string &out) {
    const std::vector<const FolderFigures *> shown = ShownFolders(data);
    std::unordered_map<uint32_t, size_t> indexOf;
    for (size_t i = 0; i < shown.size(); ++i)
        indexOf.emplace(shown[i]->id, i);
    ScriptList folders(out);
    for (const FolderFigures *folder : shown) {
        folders.Nested();
        const bool isRoot = folder->parentId == folder->id;
        const auto parent = isRoot ? indexOf.end() : indexOf.find(folder->parentId);
        uint64_t childFiles = 0, childBytes = 0, hiddenFolders = 0, hiddenBytes = 0,
                 hiddenFiles = 0;
        for (const uint32_t childId : folder->children) {
            const FolderFigures &child = data.folders.at(childId);
            childFiles += child.files;
            childBytes += child.bytes;
            if (indexOf.count(childId) == 0) {
                ++hiddenFolders;
                hiddenBytes += child.bytes;
                hiddenFiles += child.files;
            }
        }
        ScriptList row(out);
        if (parent == indexOf.end()) {
            row.Signed(-1).Text(FolderName(*folder, nullptr));
        } else {
            row.Number(parent->second).Text(FolderName(*folder, shown[parent->second]));
        }
        row.Text(folder->share).Number(folder->files).Number(folder->bytes);
        row.Number(folder->files - std::min(folder->files, childFiles));
        row.Number(folder->bytes - std::min(folder->bytes, childBytes));
        row.Number(hiddenFolders).Number(hiddenBytes).Number(hiddenFiles);
    }
}

void WriteOwners(const ReportData &data, std::string &out) {
    ScriptList owners(out);
    for (const OwnerFigures &owner : data.owners) {
        owners.Nested();
        ScriptList row(out);
        row.Text(owner.user).Number(owner.uid).Text(owner.share).Number(owner.files);
        row.Number(owner.bytes);
    }
}

void WriteTypes(const ReportData &data, std::string &out) {
    ScriptList types(out);
    for (const TypeFigures &type : data.types) {
        types.Nested();
        ScriptList row(out);
        row.Text(type.category);
        if (type.categoryTotal) {
            row.Null();
        } else {
            row.Text(type.extension);
        }
        row.Text(type.share).Number(type.files).Number(type.bytes);
    }
}

void WriteLists(const ReportData &data, std::string &out) {
    ScriptList lists(out, '{');
    for (const auto &[kind, files] : data.lists) {
        lists.Key(ListName(kind)).Nested();
        ScriptList list(out);
        for (const ListedFile &file : files) {
            list.Nested();
            ScriptList row(out);
            row.Text(file.share).Text(file.path).Number(file.size).Signed(file.mtime);
            row.Signed(file.atime);
        }
    }
}

void WriteDuplicates(const ReportData &data, std::string &out) {
    ScriptList groups(out);
    for (const DuplicateGroup &group : data.listedDuplicates) {
        groups.Nested();
        ScriptList row(out);
        row.Number(group.size).Nested();
        ScriptList files(out);
        for (const ListedFile &file : group.files) {
            files.Nested();
            ScriptList entry(out);
            entry.Text(file.share).Text(file.path).Signed(file.mtime);
        }
    }
}

void WriteCsv(const ReportPageInput &input, std::string &out) {
    static const char *const kListKeys[] = {"largest_files", "newest_files", "oldest_files"};
    ScriptList links(out);
    for (const CsvList &list : input.csvLists) {
        links.Nested();
        ScriptList row(out);
        row.Text(list.kind >= 0 && list.kind < 3 ? kListKeys[list.kind] : list.variable);
        row.Text(list.download);
    }
}

void WriteHistory(const std::vector<VolumeHistory> &history, std::string &out) {
    ScriptList volumes(out);
    for (const VolumeHistory &volume : history) {
        volumes.Nested();
        ScriptList row(out);
        row.Text(volume.volume);
        if (volume.daysUntilFull) {
            row.Signed(*volume.daysUntilFull);
        } else {
            row.Null();
        }
        row.Nested();
        ScriptList samples(out);
        for (const VolumeSample &sample : volume.samples) {
            samples.Nested();
            ScriptList entry(out);
            entry.Signed(sample.time).Number(sample.used).Number(sample.free);
        }
    }
}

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
    object.Key("error").Text(fleet.error);
}

}  // namespace

std::string PageDataScript(const ReportData &data, const ReportPageInput &input,
                           const PageLabels &labels, const std::vector<VolumeHistory> &history) {
    std::string out = "window.TARN_REPORT = ";
    {
        ScriptList page(out, '{');
        page.Key("run").Nested();
        WriteRun(input, out);
        page.Key("labels").Nested();
        WriteLabels(labels, out);
        page.Key("shares").Nested();
        WriteShares(data, out);
        page.Key("folders").Nested();
        WriteFolders(data, out);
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
        if (input.fleet) {
            page.Key("fleet").Nested();
            WriteFleet(*input.fleet, out);
        }
    }
    return out + ";\n";
}

}  // namespace tarn::tool
