#include "collect/tree_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

namespace tarn::tool {

namespace {

// A folder of the walk. Its position in depth-first order is the list of child indices from
// the root, so that workers can always take the folder the visitor will need first. A node's
// ancestors outlive it: a subtree is released only once the visitor has left it.
struct Node {
    std::vector<uint32_t> order;
    const Node *parent = nullptr;
    FileId id;
    FolderListing listing;
    std::vector<std::unique_ptr<Node>> children;
    bool taken = false;  // by a worker
    // Set last by the worker: once seen true, the listing and children are the visitor's.
    std::atomic<bool> listed{false};
};

struct EarlierFirst {
    bool operator()(const Node *a, const Node *b) const { return a->order > b->order; }
};

struct SubFolder {
    std::string name;
    FileId id;
};

std::string JoinPath(const std::string &folder, const std::string &name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::string LastComponent(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool IsDotOrDotDot(const char *name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Types that are never walked, known from the folder entry alone without a status read.
bool IsSpecialOrLink(unsigned char type) {
    return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

bool IsOpenAbove(const Node &folder, const FileId &id) {
    for (const Node *open = &folder; open != nullptr; open = open->parent) {
        if (open->id == id)
            return true;
    }
    return false;
}

// Reads one folder: its regular files with their status records, the sub-folders to walk, and
// what was left out or could not be read.
class FolderReader {
  public:
    // rootLength: the length of the root's path with the "/" that follows it, what an entry's
    // path below the root starts after.
    FolderReader(Node &node, dev_t device, const WalkOptions &options, size_t rootLength)
        : node_(node), listing_(node.listing), device_(device), options_(options) {
        if (options_.excludes.NeedsPaths() && listing_.path.size() > rootLength)
            relativeFolder_ = listing_.path.substr(rootLength) + "/";
    }

    std::vector<SubFolder> Read() {
        const int fd =
            ::open(listing_.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            listing_.error = errno;
            return {};
        }
        if (!IsTheFolderListed(fd)) {
            ::close(fd);
            return {};
        }
        DIR *dir = ::fdopendir(fd);
        if (dir == nullptr) {
            listing_.error = errno;
            ::close(fd);
            return {};
        }
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0)
                    listing_.errors.push_back({listing_.path, errno, EntryStep::kList});
                break;
            }
            if (!IsDotOrDotDot(entry->d_name) && !IsSpecialOrLink(entry->d_type))
                Take(fd, entry->d_name);
        }
        ::closedir(dir);
        Sort();
        return std::move(subFolders_);
    }

  private:
    // The path is opened without following a link at its end only: a folder on the way that
    // was swapped for a link after its parent was listed leads it elsewhere, outside the tree
    // even. What was opened must be the folder the parent listed (ESTALE when it is not).
    bool IsTheFolderListed(int fd) {
        struct stat opened;
        if (::fstat(fd, &opened) != 0) {
            listing_.error = errno;
            return false;
        }
        if (!(FileIdOf(opened) == node_.id)) {
            listing_.error = ESTALE;
            return false;
        }
        return true;
    }

    void Take(int fd, const char *name) {
        if (!searchable_)
            return;
        struct stat status;
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == EACCES) {
                // Without search permission no entry can be looked at: say so once.
                searchable_ = false;
                listing_.errors.push_back({listing_.path, errno, EntryStep::kEnter});
            } else {
                listing_.errors.push_back({JoinPath(listing_.path, name), errno, EntryStep::kStat});
            }
            return;
        }
        if ((S_ISREG(status.st_mode) || S_ISDIR(status.st_mode)) && Excluded(name)) {
            Skip(name, SkipReason::kExcludePattern, S_ISDIR(status.st_mode));
            return;
        }
        if (S_ISREG(status.st_mode)) {
            if (!options_.excluded.empty() && options_.excluded.count(FileIdOf(status)) != 0) {
                Skip(name, SkipReason::kExcluded);
                return;
            }
            listing_.files.push_back(FileEntry{name, status, {}});
        } else if (S_ISDIR(status.st_mode)) {
            TakeFolder(name, status);
        }
    }

    void TakeFolder(const char *name, const struct stat &status) {
        const FileId id = FileIdOf(status);
        if (status.st_dev != device_) {
            Skip(name, SkipReason::kMountPoint);
        } else if (NameMatchesAny(options_.skippedNames, name)) {
            Skip(name, SkipReason::kSkippedName);
        } else if (options_.excluded.count(id) != 0) {
            Skip(name, SkipReason::kExcluded);
        } else if (options_.collected.count(id) != 0) {
            Skip(name, SkipReason::kAlreadyCollected);
        } else if (IsOpenAbove(node_, id)) {
            Skip(name, SkipReason::kLoop);
        } else {
            subFolders_.push_back(SubFolder{name, id});
        }
    }

    bool Excluded(const char *name) const {
        if (options_.excludes.empty())
            return false;
        return options_.excludes.Matches(
            name, options_.excludes.NeedsPaths() ? relativeFolder_ + name : std::string());
    }

    void Skip(const char *name, SkipReason reason, bool folder = true) {
        listing_.skipped.push_back({JoinPath(listing_.path, name), reason, folder});
    }

    // In name order, so that of two names of one folder in one listing the first is walked.
    void SkipFoldersReachedBefore() {
        if (options_.reached == nullptr)
            return;
        const auto reachedBefore = [this](const SubFolder &folder) {
            if (options_.reached->FirstTime(folder.id))
                return false;
            Skip(folder.name.c_str(), SkipReason::kReachedTwice);
            return true;
        };
        subFolders_.erase(std::remove_if(subFolders_.begin(), subFolders_.end(), reachedBefore),
                          subFolders_.end());
    }

    void Sort() {
        std::sort(listing_.files.begin(), listing_.files.end(),
                  [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; });
        std::sort(subFolders_.begin(), subFolders_.end(),
                  [](const SubFolder &a, const SubFolder &b) { return a.name < b.name; });
        SkipFoldersReachedBefore();
        std::sort(listing_.skipped.begin(), listing_.skipped.end(),
                  [](const SkippedEntry &a, const SkippedEntry &b) { return a.path < b.path; });
        listing_.folders.reserve(subFolders_.size());
        for (const SubFolder &folder : subFolders_)
            listing_.folders.push_back(folder.name);
    }

    Node &node_;
    FolderListing &listing_;
    const dev_t device_;
    const WalkOptions &options_;
    std::vector<SubFolder> subFolders_;
    std::string relativeFolder_;  // the folder's path below the root and "/", "" at the root
    bool searchable_ = true;
};

constexpr size_t kGarbageBatch = 64;

class Walk {
  public:
    Walk(const std::string &root, FolderVisitor &visitor, const WalkOptions &options)
        : options_(options), visitor_(visitor) {
        root_.listing.path = root;
        root_.listing.name = LastComponent(root);
        rootLength_ = !root.empty() && root.back() == '/' ? root.size() : root.size() + 1;
        struct stat status;
        if (::stat(root.c_str(), &status) == 0) {
            device_ = status.st_dev;
            root_.id = FileIdOf(status);
            if (options.reached != nullptr)
                options.reached->FirstTime(root_.id);
        }
        pending_.push(&root_);
    }

    void Run() {
        const unsigned count = options_.threads != 0
                                   ? options_.threads
                                   : std::max(1u, std::thread::hardware_concurrency());
        threadCount_ = count;
        std::vector<std::thread> workers;
        workers.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            workers.emplace_back([this] { Work(); });
        Visit();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        workAvailable_.notify_all();
        for (auto &worker : workers)
            worker.join();
    }

  private:
    void Work() {
        std::vector<std::unique_ptr<Node>> garbage;
        for (;;) {
            Node *node = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                workAvailable_.wait(lock, [this] {
                    if (finished_)
                        return true;
                    if (pending_.empty())
                        return false;
                    return listedAhead_.load(std::memory_order_relaxed) < options_.listingsAhead ||
                           pending_.top() == needed_;
                });
                if (finished_)
                    return;
                node = pending_.top();
                pending_.pop();
                node->taken = true;
                if (garbage_.size() >= kGarbageBatch)
                    garbage.swap(garbage_);
            }
            // Freeing a visited subtree's listings is work the visitor's thread is spared.
            garbage.clear();
            std::vector<SubFolder> subFolders =
                FolderReader(*node, device_, options_, rootLength_).Read();
            visitor_.Prepare(node->listing);
            std::vector<std::unique_ptr<Node>> children;
            children.reserve(subFolders.size());
            for (uint32_t i = 0; i < subFolders.size(); ++i) {
                auto child = std::make_unique<Node>();
                child->order = node->order;
                child->order.push_back(i);
                child->parent = node;
                child->id = subFolders[i].id;
                child->listing.name = std::move(subFolders[i].name);
                child->listing.path = JoinPath(node->listing.path, child->listing.name);
                children.push_back(std::move(child));
            }
            bool visitorWaits = false;
            size_t newWork = 0;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                node->children = std::move(children);
                for (auto &child : node->children)
                    pending_.push(child.get());
                const size_t childCount = node->children.size();
                listedAhead_.fetch_add(1, std::memory_order_relaxed);
                visitorWaits = needed_ == node;
                // From this store on the node is the visitor's, who may free it once visited:
                // nothing of it is read after.
                node->listed.store(true, std::memory_order_release);
                if (listedAhead_.load(std::memory_order_relaxed) < options_.listingsAhead)
                    newWork = std::min(childCount, threadCount_ - 1);
            }
            // Wake only whom there is work or news for: each wake-up of an idle worker costs
            // system time that, with many threads, outweighs the listing itself, and a worker
            // woken while the look-ahead is full goes back to sleep.
            for (size_t i = 0; i < newWork; ++i)
                workAvailable_.notify_one();
            if (visitorWaits)
                listed_.notify_one();
        }
    }

    // The visitor takes the lock only to wait: workers hold it often, and each wait for it
    // would cost the one thread that feeds the library.
    void WaitListed(Node *node) {
        if (!node->listed.load(std::memory_order_acquire)) {
            std::unique_lock<std::mutex> lock(mutex_);
            needed_ = node;
            // The needed folder may wait behind a full look-ahead: let a worker take it. Being
            // the earliest folder not visited, it is first in the queue when still there.
            if (!node->taken)
                workAvailable_.notify_one();
            listed_.wait(lock, [node] { return node->listed.load(std::memory_order_acquire); });
            needed_ = nullptr;
        }
        // Workers that found the look-ahead full sleep until half of it is used up: waking
        // one for each folder visited would cost the visitor a wake-up per folder. The lock
        // orders the wake-up after a worker's look at the count.
        const size_t lowWater = std::max<size_t>(options_.listingsAhead / 2, 1);
        if (listedAhead_.fetch_sub(1, std::memory_order_relaxed) == lowWater) {
            { std::lock_guard<std::mutex> lock(mutex_); }
            workAvailable_.notify_all();
        }
    }

    // Depth first with an explicit stack: trees may be deeper than the call stack allows.
    // Returns early when the visitor stops the walk.
    void Visit() {
        struct Frame {
            Node *node;
            size_t nextChild;
        };
        std::vector<std::unique_ptr<Node>> visited;
        WaitListed(&root_);
        if (!visitor_.Enter(root_.listing))
            return;
        std::vector<Frame> stack{{&root_, 0}};
        while (!stack.empty()) {
            Frame &frame = stack.back();
            if (frame.nextChild < frame.node->children.size()) {
                Node *child = frame.node->children[frame.nextChild++].get();
                WaitListed(child);
                if (!visitor_.Enter(child->listing))
                    return;
                stack.push_back({child, 0});
                continue;
            }
            Node *done = frame.node;
            if (!visitor_.Leave(done->listing))
                return;
            stack.pop_back();
            // The subtree is finished: release its listings (the root lives in the walk).
            if (!stack.empty()) {
                visited.push_back(
                    std::move(stack.back().node->children[stack.back().nextChild - 1]));
                if (visited.size() >= kGarbageBatch) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    std::move(visited.begin(), visited.end(), std::back_inserter(garbage_));
                    visited.clear();
                }
            }
        }
    }

    const WalkOptions &options_;
    FolderVisitor &visitor_;
    dev_t device_ = 0;
    size_t rootLength_ = 0;
    size_t threadCount_ = 1;
    Node root_;
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable listed_;
    std::priority_queue<Node *, std::vector<Node *>, EarlierFirst> pending_;
    std::vector<std::unique_ptr<Node>> garbage_;  // visited subtrees a worker frees
    Node *needed_ = nullptr;
    std::atomic<size_t> listedAhead_{0};
    bool finished_ = false;
};

}  // namespace

void WalkTree(const std::string &root, FolderVisitor &visitor, const WalkOptions &options) {
    Walk walk(root, visitor, options);
    walk.Run();
}

}  // namespace tarn::tool
