#include "page/report_page_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "page/report_page_script.h"

namespace tarn::tool {

namespace {

// A folder's name below its parent; a share's root shows the share's name.
std::string NameOf(const FolderFigures &folder, const ReportData &data) {
    if (folder.parentId == folder.id)
        return folder.share;
    const auto parent = data.folders.find(folder.parentId);
    if (parent == data.folders.end())
        return folder.path;
    const std::string &above = parent->second.path;
    const size_t skip = above.size() + (above.empty() || above.back() != '/' ? 1 : 0);
    if (folder.path.size() > skip && folder.path.compare(0, above.size(), above) == 0)
        return folder.path.substr(skip);
    return folder.path;
}

uint64_t AllocatedOf(uint32_t id, const std::unordered_map<uint32_t, FolderFileFacts> &files) {
    const auto found = files.find(id);
    return found == files.end() ? 0 : found->second.subtreeAllocated;
}

// About the bytes of a folder's record, to cut chunks before writing them.
size_t RecordEstimate(const FolderFigures &folder, const FolderFileFacts *facts,
                      const ReportData &data) {
    size_t bytes = 80 + folder.path.size();
    for (const uint32_t child : folder.children)
        bytes += 48 + data.folders.at(child).path.size() - folder.path.size();
    if (facts != nullptr) {
        for (const FolderFile &file : facts->largest)
            bytes += 48 + file.name.size();
    }
    return bytes;
}

// The folders in depth-first order, each child list largest first.
std::vector<const FolderFigures *> DepthFirst(const ReportData &data) {
    std::vector<const FolderFigures *> order, stack;
    order.reserve(data.folders.size());
    for (auto share = data.shares.rbegin(); share != data.shares.rend(); ++share) {
        const auto root = data.folders.find(share->id);
        if (root != data.folders.end())
            stack.push_back(&root->second);
    }
    while (!stack.empty()) {
        const FolderFigures *folder = stack.back();
        stack.pop_back();
        order.push_back(folder);
        for (auto child = folder->children.rbegin(); child != folder->children.rend(); ++child)
            stack.push_back(&data.folders.at(*child));
    }
    return order;
}

void WriteRecord(const FolderFigures &folder, const ReportData &data,
                 const std::unordered_map<uint32_t, FolderFileFacts> &files,
                 const std::unordered_map<uint32_t, size_t> &chunkOf, std::string &out) {
    const auto found = files.find(folder.id);
    const FolderFileFacts *facts = found == files.end() ? nullptr : &found->second;
    uint64_t childFiles = 0, childBytes = 0;
    for (const uint32_t id : folder.children) {
        const FolderFigures &child = data.folders.at(id);
        childFiles += child.files;
        childBytes += child.bytes;
    }
    out += ScriptString(std::to_string(folder.id));
    out += ':';
    ScriptList record(out);
    record.Number(folder.parentId == folder.id ? 0 : folder.parentId).Name(NameOf(folder, data));
    record.Number(folder.files).Number(folder.bytes).Number(facts ? facts->subtreeAllocated : 0);
    record.Number(folder.files - std::min(folder.files, childFiles));
    record.Number(folder.bytes - std::min(folder.bytes, childBytes));
    record.Number(facts ? facts->ownAllocated : 0);
    record.Nested();
    {
        ScriptList children(out);
        for (const uint32_t id : folder.children) {
            const FolderFigures &child = data.folders.at(id);
            children.Number(id).Name(NameOf(child, data)).Number(child.files).Number(child.bytes);
            children.Number(AllocatedOf(id, files)).Number(chunkOf.at(id));
        }
    }
    record.Nested();
    ScriptList largest(out);
    if (facts != nullptr) {
        for (const FolderFile &file : facts->largest) {
            largest.Name(file.name).Number(file.size).Number(file.allocated).Number(file.uid);
            largest.Signed(file.mtime);
        }
    }
}

}  // namespace

std::string FolderChunkName(size_t chunk) {
    return "folders-" + std::to_string(chunk) + ".js";
}

FolderChunks ChunkFolders(const ReportData &data,
                          const std::unordered_map<uint32_t, FolderFileFacts> &folderFiles,
                          size_t chunkBytes) {
    const std::vector<const FolderFigures *> order = DepthFirst(data);
    std::unordered_map<uint32_t, size_t> chunkOf;
    std::vector<std::vector<const FolderFigures *>> members;
    size_t filled = chunkBytes;
    for (const FolderFigures *folder : order) {
        const auto facts = folderFiles.find(folder->id);
        const size_t bytes =
            RecordEstimate(*folder, facts == folderFiles.end() ? nullptr : &facts->second, data);
        if (filled + bytes > chunkBytes && filled > 0) {
            members.emplace_back();
            filled = 0;
        }
        members.back().push_back(folder);
        chunkOf.emplace(folder->id, members.size() - 1);
        filled += bytes;
    }
    FolderChunks chunks;
    for (const ShareFigures &share : data.shares) {
        const auto root = data.folders.find(share.id);
        if (root == data.folders.end())
            continue;
        chunks.roots.push_back({share.id, share.name, root->second.files, root->second.bytes,
                                AllocatedOf(share.id, folderFiles), chunkOf.at(share.id)});
    }
    for (size_t chunk = 0; chunk < members.size(); ++chunk) {
        std::string text = "TARN_FOLDERS(" + std::to_string(chunk) + ",{";
        bool first = true;
        for (const FolderFigures *folder : members[chunk]) {
            if (!first)
                text += ",\n";
            first = false;
            WriteRecord(*folder, data, folderFiles, chunkOf, text);
        }
        text += "});\n";
        chunks.chunks.push_back(std::move(text));
    }
    return chunks;
}

bool WriteFolderChunks(const FolderChunks &chunks, const std::string &folder, std::string &error) {
    // Only the data folder itself is made, never the run folder above it: an interrupted run
    // removes its folder while this thread may still write, and must not find it made again.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    for (size_t chunk = 0; chunk < chunks.chunks.size(); ++chunk) {
        const std::string path = folder + "/" + FolderChunkName(chunk);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << chunks.chunks[chunk];
        out.close();
        if (!out) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

}  // namespace tarn::tool
