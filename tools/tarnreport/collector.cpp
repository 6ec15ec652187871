/*
 * Turns the walk's Enter and Leave calls into inserts and commits in the library. The ids of
 * folders entered but not yet left form a stack: its top is the parent of the next folder, and an
 * empty stack makes the next folder a share root. The share's name must therefore be set before
 * its root is entered, and each Enter needs its matching Leave.
 */
#include "collector.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <tarnreport/collection.h>

namespace tarn::tool {

namespace {
constexpr const char *kOtherCategory = "reportUI_file_type_other";
constexpr auto kProgressInterval = std::chrono::seconds(2);
}  // namespace

// "a.tar.GZ" gives "gz"; "notes." and ".profile" give an empty string.
std::string ExtensionOf(const std::string &name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return "";
    std::string extension = name.substr(dot + 1);
    // tolower is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed.
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

const char *Collector::CategoryOf(const std::string &extension) const {
    if (extension.empty())
        return kOtherCategory;
    const char *category = TLIBCSzHashGetValue(fileTypes_, extension.c_str());
    return category != nullptr ? category : kOtherCategory;
}

void Collector::Enter(const FolderListing &folder) {
    const bool shareRoot = openFolders_.empty();
    if (folder.error != 0) {
        ++counts_.unreadableFolders;
        std::fprintf(stderr, "tarnreport: cannot read %s: %s\n", folder.path.c_str(),
                     std::strerror(folder.error));
    }
    REP_FOLDER_INFO info{};
    info.szPath = folder.path.c_str();
    info.szName = shareRoot ? shareName_.c_str() : folder.name.c_str();
    info.parentId = shareRoot ? 0 : openFolders_.back();
    info.blShareRoot = shareRoot ? 1 : 0;
    const uint32_t id = InsertFolder(info);
    if (shareRoot) {
        shareId_ = id;
        NewShare(id, shareName_.c_str());
    }
    // An unreadable folder is inserted and pushed too, so that its Leave pops its own id and not
    // its parent's.
    openFolders_.push_back(id);
    ++counts_.folders;
    InsertFiles(folder, id);
}

void Collector::InsertFiles(const FolderListing &folder, uint32_t folderId) {
    for (const FileEntry &entry : folder.files) {
        const std::string extension = ExtensionOf(entry.name);
        struct stat status = entry.status;
        REP_FILE_INFO info{};
        info.szName = entry.name.c_str();
        info.szExt = extension.c_str();
        info.szType = CategoryOf(extension);
        info.pStat = &status;
        info.folderId = folderId;
        info.shareId = shareId_;
        if (InsertFile(info) != 0) {
            ++counts_.refusedFiles;
            continue;
        }
        ++counts_.files;
        counts_.bytes += static_cast<uint64_t>(status.st_size);
    }
    ReportProgress();
}

void Collector::Leave(const FolderListing &) {
    if (CommitFolder(openFolders_.back()) != 0)
        ++counts_.refusedCommits;
    openFolders_.pop_back();
    // The stack is empty only once the root itself has been left, so the share is committed after
    // its last folder.
    if (openFolders_.empty() && CommitShare() != 0)
        ++counts_.refusedCommits;
}

void Collector::ReportProgress() {
    const auto now = std::chrono::steady_clock::now();
    // Checked once per folder, after its files: a huge folder delays the line beyond two seconds.
    if (now - lastProgress_ < kProgressInterval)
        return;
    lastProgress_ = now;
    std::fprintf(stderr, "scanning: %llu files in %llu folders\n",
                 static_cast<unsigned long long>(counts_.files),
                 static_cast<unsigned long long>(counts_.folders));
}

}  // namespace tarn::tool
