/*
 * Walks a folder tree with several listing threads and one visiting thread. Workers take the
 * earliest pending folder in depth-first order, list it and queue its sub-folders; the calling
 * thread goes through the same order, waits for each folder to be listed and hands it to the
 * visitor. Both sides meet in Walk, whose mutex guards the queue and the counters. Workers pause
 * when enough listings are held ahead, except for the folder the visitor is waiting for, and a
 * finished subtree is freed as the visitor leaves it.
 */
#include "tree_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>

namespace tarn::tool {

namespace {

// A folder of the walk. Its position in depth-first order is the list of child indices from
// the root, so that workers can always take the folder the visitor will need first.
struct Node {
    std::vector<uint32_t> order;
    FolderListing listing;
    std::vector<std::unique_ptr<Node>> children;
    bool listed = false;
};

// priority_queue puts the greatest element on top, so the comparison is reversed to bring up the
// smallest order. Vectors compare element by element and a prefix comes first: {0}, then {0, 5},
// then {1}, which is a parent before its children and a whole subtree before the next sibling.
struct EarlierFirst {
    bool operator()(const Node *a, const Node *b) const { return a->order > b->order; }
};

std::string JoinPath(const std::string &folder, const std::string &name) {
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Trailing slashes are dropped first, so "/data/photos/" gives "photos". A lone "/" is kept by the
// size test and then yields "".
std::string LastComponent(const std::string &path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Reads one folder: its regular files with their status records and its sub-folders that
// stay on the device of the walk's root.
void ListFolder(FolderListing &listing, dev_t device) {
    // O_NOFOLLOW makes the open fail if the folder has been replaced by a symbolic link since its
    // parent was listed.
    const int fd = ::open(listing.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        listing.error = errno;
        return;
    }
    DIR *dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // errno is saved before close, which may change it. The descriptor is closed by hand only
        // here: once fdopendir succeeds, closedir closes it.
        listing.error = errno;
        ::close(fd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        // Spares a status call for kinds that are left out anyway. File systems may report
        // DT_UNKNOWN, which passes on to the mode test below.
        if (entry->d_type == DT_LNK || entry->d_type == DT_FIFO || entry->d_type == DT_SOCK ||
            entry->d_type == DT_CHR || entry->d_type == DT_BLK) {
            continue;
        }
        struct stat status;
        // An entry deleted since readdir returned it fails here and is left out.
        if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(status.st_mode)) {
            listing.files.push_back(FileEntry{name, status});
        } else if (S_ISDIR(status.st_mode) && status.st_dev == device) {
            listing.folders.emplace_back(name);
        }
    }
    ::closedir(dir);
    std::sort(listing.files.begin(), listing.files.end(),
              [](const FileEntry &a, const FileEntry &b) { return a.name < b.name; });
    // The position in this sorted list becomes the child's index in Node::order, so the visiting
    // order does not depend on what readdir returns first.
    std::sort(listing.folders.begin(), listing.folders.end());
}

class Walk {
  public:
    Walk(const std::string &root, const WalkOptions &options) : options_(options) {
        root_.listing.path = root;
        root_.listing.name = LastComponent(root);
        struct stat status;
        device_ = ::stat(root.c_str(), &status) == 0 ? status.st_dev : 0;
        pending_.push(&root_);
    }

    void Run(FolderVisitor &visitor) {
        const unsigned count = options_.threads != 0
                                   ? options_.threads
                                   : std::max(1u, std::thread::hardware_concurrency());
        std::vector<std::thread> workers;
        workers.reserve(count);
        for (unsigned i = 0; i < count; ++i)
            workers.emplace_back([this] { Work(); });
        Visit(visitor);
        {
            // Set under the mutex so that a worker between testing its condition and going to
            // sleep cannot miss the wake-up and block the join.
            std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        workAvailable_.notify_all();
        for (auto &worker : workers)
            worker.join();
    }

  private:
    void Work() {
        for (;;) {
            Node *node = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                workAvailable_.wait(lock, [this] {
                    if (finished_)
                        return true;
                    if (pending_.empty())
                        return false;
                    // When the visitor waits for a folder still in the queue, everything before it
                    // has been visited, so it is on top. Without this exception a full look-ahead
                    // would leave both sides waiting for each other.
                    return listedAhead_ < options_.listingsAhead || pending_.top() == needed_;
                });
                if (finished_)
                    return;
                node = pending_.top();
                pending_.pop();
            }
            // Runs without the lock: the node has left the queue, so no other worker can take it,
            // and the visitor does not read it until listed is set.
            ListFolder(node->listing, device_);
            std::vector<std::unique_ptr<Node>> children;
            children.reserve(node->listing.folders.size());
            for (uint32_t i = 0; i < node->listing.folders.size(); ++i) {
                auto child = std::make_unique<Node>();
                child->order = node->order;
                child->order.push_back(i);
                child->listing.name = node->listing.folders[i];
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
                node->listed = true;
                ++listedAhead_;
                // Both values are copied under the lock, because once it is released the visitor
                // may finish this node and free it.
                visitorWaits = needed_ == node;
                newWork = node->children.size();
            }
            // Wake only whom there is work or news for: each wake-up of an idle worker costs
            // system time that, with many threads, outweighs the listing itself.
            for (size_t i = 0; i < newWork; ++i)
                workAvailable_.notify_one();
            if (visitorWaits)
                listed_.notify_one();
        }
    }

    void WaitListed(Node *node) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!node->listed) {
            needed_ = node;
            // The needed folder may wait behind a full look-ahead: let a worker take it.
            workAvailable_.notify_all();
            listed_.wait(lock, [node] { return node->listed; });
            needed_ = nullptr;
        }
        // Compares the count before lowering it. At the bound of 4096 this visit frees a place, so
        // one sleeping worker is woken; below the bound no worker was held back by it.
        const bool wasFull = listedAhead_-- >= options_.listingsAhead;
        lock.unlock();
        if (wasFull)
            workAvailable_.notify_one();
    }

    // Depth first with an explicit stack: trees may be deeper than the call stack allows.
    void Visit(FolderVisitor &visitor) {
        struct Frame {
            Node *node;
            size_t nextChild;
        };
        WaitListed(&root_);
        visitor.Enter(root_.listing);
        std::vector<Frame> stack{{&root_, 0}};
        while (!stack.empty()) {
            // This reference is invalid after push_back, which may move the frames, so the loop
            // starts over right after pushing.
            Frame &frame = stack.back();
            if (frame.nextChild < frame.node->children.size()) {
                Node *child = frame.node->children[frame.nextChild++].get();
                WaitListed(child);
                visitor.Enter(child->listing);
                stack.push_back({child, 0});
                continue;
            }
            Node *done = frame.node;
            visitor.Leave(done->listing);
            stack.pop_back();
            // The subtree is finished: release its listings (the root lives in the walk).
            if (!stack.empty()) {
                std::lock_guard<std::mutex> lock(mutex_);
                // nextChild was advanced when the child was entered, so the finished one is at
                // nextChild - 1. Its whole subtree has been listed by now, so pending_ holds no
                // pointer into it.
                stack.back().node->children[stack.back().nextChild - 1].reset();
            }
        }
    }

    WalkOptions options_;
    dev_t device_ = 0;
    Node root_;
    // Guards pending_, needed_, listedAhead_ and finished_, and the handover of a node's children
    // and listed flag.
    std::mutex mutex_;
    std::condition_variable workAvailable_;
    std::condition_variable listed_;
    std::priority_queue<Node *, std::vector<Node *>, EarlierFirst> pending_;
    // The folder the visitor is blocked on, null while it is not waiting.
    Node *needed_ = nullptr;
    // Raised when a listing is completed, not when it is begun, so listings in progress can carry
    // it past the bound by up to one per worker.
    size_t listedAhead_ = 0;
    bool finished_ = false;
};

}  // namespace

void WalkTree(const std::string &root, FolderVisitor &visitor, const WalkOptions &options) {
    Walk walk(root, options);
    walk.Run(visitor);
}

}  // namespace tarn::tool
