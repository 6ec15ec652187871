/*
 * Feeds the folder trees of shares to the library's insert and commit calls and counts what was
 * stored, skipped or refused. CollectShare vets a root, then passes this object to WalkTree;
 * Prepare fills the file records of a listing, Enter stores the folder and its files, and Leave
 * commits it. openFolders_ links these steps: its last id is the parent of the next folder, and an
 * empty stack marks a share's root. The sets of collected roots and linked files outlive a share,
 * so later shares are checked against earlier ones.
 */
#include "collect/collector.h"

#include <fnmatch.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include <tarnreport/collection.h>

#include "base/failure_cause.h"

namespace tarn::tool {

namespace {

constexpr const char *kOtherCategory = "reportUI_file_type_other";
constexpr uint64_t kBlockBytes = 512;  // the unit of st_blocks

std::string JoinPath(const std::string &folder, const std::string &name) {
    // Keeps the root folder from doubling its slash: "/" and "etc" give "/etc".
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Repeated calls climb from "/a/b" to "/a", then "/", then "", which ends the loop in
// AlreadyCollected.
std::string ParentOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || path == "/")
        return "";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CanonicalPath(const std::string &path) {
    char *resolved = ::realpath(path.c_str(), nullptr);
    // A path that cannot be resolved is used as given.
    if (resolved == nullptr)
        return path;
    std::string canonical = resolved;
    std::free(resolved);
    return canonical;
}

// stat follows symbolic links, so a link and its target get the same id.
bool StatPath(const std::string &path, FileId &id) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return false;
    id = FileIdOf(status);
    return true;
}

}  // namespace

std::string ExtensionOf(const std::string &name) {
    const size_t dot = name.rfind('.');
    // "a.tar.GZ" gives "gz", while ".bashrc", "name." and "name" have no extension.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return "";
    std::string extension = name.substr(dot + 1);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension;
}

// Splits at commas, trims white space and drops empty items: " *.tmp, ,b " gives "*.tmp" and "b".
// A pattern therefore cannot contain a comma.
std::vector<std::string> ParsePatternList(const std::string &text) {
    std::vector<std::string> patterns;
    size_t start = 0;
    // After the last item start is size() + 1, which ends the loop; start equal to size() is still
    // a valid position for find.
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        size_t first = start;
        size_t last = end;
        while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
            ++first;
        while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
            --last;
        if (last > first)
            patterns.push_back(text.substr(first, last - first));
        start = end + 1;
    }
    return patterns;
}

const char *DescribeSkip(SkipReason reason) {
    switch (reason) {
        case SkipReason::kMountPoint:
            return "mount point of another file system";
        case SkipReason::kLoop:
            return "loop: the same folder as one above it";
        case SkipReason::kReachedTwice:
            return "reached a second time (a bind mount, or moved during the walk): counted once";
        case SkipReason::kSkippedName:
            return "skipped by name";
        case SkipReason::kExcluded:
            return "excluded";
        case SkipReason::kAlreadyCollected:
            return "collected already in another share";
        case SkipReason::kExcludePattern:
            return "matched an exclude pattern";
    }
    return "skipped";
}

const char *DescribeStep(EntryStep step) {
    switch (step) {
        case EntryStep::kList:
            return "cannot read folder";
        case EntryStep::kEnter:
            return "cannot enter folder";
        case EntryStep::kStat:
            return "cannot read status of";
    }
    return "cannot read";
}

Collector::Collector(const TLIBC_SZHASH *fileTypes, CollectorOptions options)
    : fileTypes_(fileTypes), options_(std::move(options)) {
    // Reads options_, because the parameter has been moved from by now.
    walk_.threads = options_.threads;
    walk_.listingsAhead = options_.listingsAhead;
    walk_.skippedNames = options_.skippedNames;
    walk_.excludes = ExcludeRules(options_.excludePatterns);
    walk_.reached = &reached_;
    ResolveExcludedPaths();
}

// Exclusions are matched by file identity, not by spelling. A path that cannot be read at
// construction is left out and excludes nothing, even if it appears later.
void Collector::ResolveExcludedPaths() {
    for (const std::string &path : options_.excludedPaths) {
        FileId id;
        if (StatPath(path, id))
            walk_.excluded.insert(id);
    }
}

// False means only that the collection has failed. A root that is unreadable, excluded or already
// covered is recorded, listed without the collected mark, and still returns true, so the caller
// can go on to the next share.
bool Collector::CollectShare(const std::string &shareName, const std::string &path) {
    if (Failed())
        return false;
    ShareCounts share;
    share.name = shareName;
    share.path = path;
    FileId root;
    if (!StatPath(path, root)) {
        Record(EntryError{path, errno, EntryStep::kList});
        shares_.push_back(share);
        return true;
    }
    if (walk_.excluded.count(root) != 0 || AlreadyCollected(path, root)) {
        Record(path, walk_.excluded.count(root) != 0 ? SkipReason::kExcluded
                                                     : SkipReason::kAlreadyCollected);
        shares_.push_back(share);
        return true;
    }
    if (!reached_.FirstTime(root)) {
        Record(path, SkipReason::kReachedTwice);
        shares_.push_back(share);
        return true;
    }
    // Must come before the walk: Enter and CountFile write to the last element of shares_.
    BeginShare(shareName);
    shares_.back().path = path;
    WalkTree(path, *this, walk_);
    // Later roots skip this tree: entered from above, it is no longer a loop but a repeat.
    walk_.collected.insert(root);
    return !Failed();
}

// The root itself or one of its parent folders is the root of an earlier share.
bool Collector::AlreadyCollected(const std::string &path, const FileId &root) const {
    if (walk_.collected.count(root) != 0)
        return true;
    // Resolving links first makes the climb follow the real parents. With /data collected,
    // /data/a/b is tested at /data/a and then matches at /data.
    for (std::string folder = ParentOf(CanonicalPath(path)); !folder.empty();
         folder = ParentOf(folder)) {
        FileId id;
        if (StatPath(folder, id) && walk_.collected.count(id) != 0)
            return true;
    }
    return false;
}

void Collector::BeginShare(const std::string &shareName) {
    shareName_ = shareName;
    // Emptied so that the first folder entered is taken for the share's root, even if an earlier
    // walk stopped with folders open.
    openFolders_.clear();
    ShareCounts share;
    share.name = shareName;
    share.collected = true;
    shares_.push_back(share);
}

void Collector::Record(const std::string &path, SkipReason reason) {
    CollectionIssue issue;
    issue.path = path;
    issue.reason = reason;
    // Counting and the callback come before the limit, so the totals stay complete when the list
    // is full; the issue is moved only after the callback has read it.
    ++counts_.skipped;
    if (onIssue_)
        onIssue_(issue);
    if (skipped_.size() < options_.maxRecorded)
        skipped_.push_back(std::move(issue));
}

void Collector::Record(const EntryError &error) {
    CollectionIssue issue;
    issue.path = error.path;
    issue.error = error.error;
    issue.step = error.step;
    ++counts_.errors;
    // A failed status read concerns one entry; the other steps mean that a folder's contents were
    // missed.
    if (error.step != EntryStep::kStat)
        ++counts_.unreadableFolders;
    if (onIssue_)
        onIssue_(issue);
    if (errors_.size() < options_.maxRecorded)
        errors_.push_back(std::move(issue));
}

const char *Collector::CategoryOf(const std::string &extension) const {
    if (extension.empty())
        return kOtherCategory;
    const char *category = TLIBCSzHashGetValue(fileTypes_, extension.c_str());
    return category != nullptr ? category : kOtherCategory;
}

bool Collector::IsFlagged(const std::string &name) const {
    for (const std::string &pattern : options_.flagPatterns) {
        // With no flags the match is case-sensitive, and "*" also matches a leading dot.
        if (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0)
            return true;
    }
    return false;
}

void Collector::Prepare(FolderListing &folder) {
    std::string extension;
    for (FileEntry &entry : folder.files) {
        extension = ExtensionOf(entry.name);
        REP_FILE_INFO info{};
        info.szName = entry.name.c_str();
        // Points into a string that the next file overwrites, so this pointer is good for the
        // current pass of the loop only.
        info.szExt = extension.c_str();
        info.szType = CategoryOf(extension);
        info.pStat = &entry.status;
        info.blFlagged = IsFlagged(entry.name) ? 1 : 0;
        entry.record.Prepare(info);
    }
}

bool Collector::Enter(const FolderListing &folder) {
    // Taken before this folder's id is pushed, after which the stack is no longer empty.
    const bool shareRoot = openFolders_.empty();
    // A folder that could not be listed is recorded but still stored below, so it keeps its place
    // in the tree.
    if (folder.error != 0)
        Record(EntryError{folder.path, folder.error, EntryStep::kList});
    for (const EntryError &error : folder.errors)
        Record(error);
    for (const SkippedEntry &skipped : folder.skipped) {
        // Pattern matches are only counted; they reach neither the issue callback nor the recorded
        // list.
        if (skipped.reason == SkipReason::kExcludePattern)
            ++(skipped.folder ? counts_.excludedFolders : counts_.excludedFiles);
        else
            Record(skipped.path, skipped.reason);
    }

    REP_FOLDER_INFO info{};
    info.szPath = folder.path.c_str();
    info.szName = shareRoot ? shareName_.c_str() : folder.name.c_str();
    info.parentId = shareRoot ? 0 : openFolders_.back();
    info.blShareRoot = shareRoot ? 1 : 0;
    const uint32_t id = InsertFolder(info);
    // The root folder's id doubles as the share's id, which InsertFiles passes along with the
    // files.
    if (shareRoot) {
        shareId_ = id;
        NewShare(id, shareName_.c_str());
        shares_.back().path = folder.path;
    }
    openFolders_.push_back(id);
    // Opened before InsertFiles, since CountFile adds the stored files to it.
    if (folderFiles_ != nullptr)
        folderFiles_->Open(id);
    ++counts_.folders;
    ++shares_.back().folders;
    // Relaxed order is enough for plain numbers that publish no other data.
    progress_.folders.store(counts_.folders, std::memory_order_relaxed);
    return InsertFiles(folder, id);
}

bool Collector::InsertFiles(const FolderListing &folder, uint32_t folderId) {
    // fed_ and records_ are filled in step, so an index into one fits the other. Of five files
    // with two repeated links, three are fed; if stored comes back as 1, fed_[0] is counted and
    // fed_[1] is the refused file.
    fed_.clear();
    records_.clear();
    for (const FileEntry &entry : folder.files) {
        // A file of one link cannot be met again; only the others need remembering.
        if (entry.status.st_nlink > 1 && !linkedFiles_.insert(FileIdOf(entry.status)).second) {
            ++counts_.hardLinks;
            continue;
        }
        fed_.push_back(&entry);
        records_.push_back(&entry.record);
    }
    if (records_.empty())
        return true;
    std::size_t stored = 0;
    const bool refused =
        InsertPreparedFiles(folderId, shareId_, records_.data(), records_.size(), &stored) != 0;
    for (std::size_t i = 0; i < stored; ++i)
        CountFile(*fed_[i]);
    progress_.files.store(counts_.files, std::memory_order_relaxed);
    progress_.bytes.store(counts_.bytes, std::memory_order_relaxed);
    if (!refused)
        return true;
    // The files before the refused one are stored and counted.
    ++counts_.refusedFiles;
    return Refused("InsertFile", JoinPath(folder.path, fed_[stored]->name));
}

void Collector::CountFile(const FileEntry &entry) {
    const uint64_t bytes = static_cast<uint64_t>(entry.status.st_size);
    // Space on disk can differ from the length: 8 blocks are 4096 bytes, even for a file of 10
    // bytes.
    const uint64_t allocated = static_cast<uint64_t>(entry.status.st_blocks) * kBlockBytes;
    ShareCounts &share = shares_.back();
    ++counts_.files;
    ++share.files;
    counts_.bytes += bytes;
    share.bytes += bytes;
    counts_.allocatedBytes += allocated;
    share.allocatedBytes += allocated;
    if (folderFiles_ != nullptr)
        folderFiles_->Add(entry.name, bytes, allocated, entry.status.st_uid,
                          static_cast<int64_t>(entry.status.st_mtime));
    if (entry.record.Flagged()) {
        ++counts_.flaggedFiles;
        ++share.flaggedFiles;
    }
}

bool Collector::Leave(const FolderListing &folder) {
    // The id is popped only after its commit succeeds; a refusal leaves it on the stack until
    // BeginShare clears it.
    if (CommitFolder(openFolders_.back()) != 0) {
        ++counts_.refusedCommits;
        return Refused("CommitFolder", folder.path);
    }
    openFolders_.pop_back();
    if (folderFiles_ != nullptr)
        folderFiles_->Close();
    // The stack is empty once the root has been popped, so the share is committed after its last
    // folder.
    if (openFolders_.empty() && CommitShare() != 0) {
        ++counts_.refusedCommits;
        return Refused("CommitShare", folder.path);
    }
    return true;
}

// Takes the cause at once, on the thread whose call was refused, and returns false so that callers
// can return its result directly.
bool Collector::Refused(const char *call, const std::string &path) {
    failure_ = CollectionFailure{call, path, LibraryCause()};
    return false;
}

}  // namespace tarn::tool
