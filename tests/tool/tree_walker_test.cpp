/*
 * Walks real folder trees with WalkTree and checks what the visitor is told. The fixture builds
 * one tree with awkward names, deep and wide branches, links and a fifo, and ListReference lists
 * it a second time through std::filesystem for comparison. RecordingVisitor keeps a stack of open
 * folders, so a wrong order of Enter and Leave shows up during the walk itself. Tests that need
 * more derive from it, look at or disturb the walk in their own override, and then pass the call
 * on to the base so that the stack stays right.
 */
#include "collect/tree_walker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/test_env.h"

namespace tarn::tool {
namespace {

namespace fs = std::filesystem;
using test::TarnTest;
using test::WriteFile;

// Records what the walk hands over and checks the depth-first contract as it goes.
class RecordingVisitor : public FolderVisitor {
  public:
    bool Enter(const FolderListing &folder) override {
        // The stack is empty for the root of the walk, which has no parent to compare with. A
        // parent of "/" counts as "", or the joined path would start with two slashes.
        if (!open.empty()) {
            const std::string &parent = open.back();
            EXPECT_EQ(folder.path, (parent == "/" ? "" : parent) + "/" + folder.name);
        }
        EXPECT_TRUE(entered.insert(folder.path).second) << "entered twice: " << folder.path;
        open.push_back(folder.path);
        for (const FileEntry &file : folder.files) {
            files[folder.path + "/" + file.name] = file.status.st_size;
        }
        expectedChildren[folder.path] = folder.folders.size();
        return true;
    }
    bool Leave(const FolderListing &folder) override {
        EXPECT_FALSE(open.empty());
        // The expectation above does not end the function, and back() on an empty vector is
        // undefined, so the call returns here.
        if (open.empty())
            return false;
        EXPECT_EQ(open.back(), folder.path) << "left out of order";
        open.pop_back();
        ++left;
        return true;
    }

    // Folders entered and not yet left, the innermost last.
    std::vector<std::string> open;
    std::set<std::string> entered;
    std::map<std::string, off_t> files;
    std::map<std::string, size_t> expectedChildren;
    size_t left = 0;
};

// An independent listing: every folder and regular file below root, links not followed.
void ListReference(const std::string &root, std::set<std::string> &folders,
                   std::map<std::string, off_t> &files) {
    // The iterator yields what is below root but not root itself, while the walk does report its
    // root.
    folders.insert(root);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        // symlink_status describes the link and not its target, so links match neither branch; nor
        // does a fifo. The iterator does not descend into linked folders by default.
        const fs::file_status status = it->symlink_status();
        if (fs::is_directory(status)) {
            folders.insert(it->path().string());
        } else if (fs::is_regular_file(status)) {
            files[it->path().string()] = static_cast<off_t>(fs::file_size(it->path()));
        }
    }
}

class TreeWalkerTest : public TarnTest {
  protected:
    void SetUp() override {
        tree = root.path() + "/tree";
        // Names a walker must take byte for byte.
        const std::vector<std::string> names = {
            "plain.txt",          "new\nline", "carriage\rreturn", "quote\"s",
            "back\\slash",        "tab\tbed",  "\x01\x1f control", "caf\xc3\xa9.jpg",
            "\xff\xfe not utf-8", " lead"};
        for (size_t i = 0; i < names.size(); ++i) {
            // Sizes run from 0 to 900 bytes in steps of 100, so each name has its own size and a
            // mix-up between files is visible. The first file is empty.
            WriteFile(tree + "/" + names[i], std::string(i * 100, 'x'));
            // The same ten names are spread over "sub 0", "sub 1" and "sub 2", four, three and
            // three of them, so equal names occur in different folders.
            WriteFile(tree + "/sub " + std::to_string(i % 3) + "/" + names[i], "abc");
        }
        std::string deep = tree + "/deep";
        // The levels add 490 characters to the path: ten of 3, ninety of 4 and twenty of 5.
        for (int level = 0; level < 120; ++level)
            deep += "/d" + std::to_string(level);
        WriteFile(deep + "/bottom.bin", std::string(7, 'b'));
        // Many siblings, far more than the few listings ahead that one test allows.
        for (int i = 0; i < 200; ++i)
            WriteFile(tree + "/wide/f" + std::to_string(i) + "/x", "1");
        fs::create_directories(tree + "/empty");
        // Not to be followed or listed as files.
        fs::create_directory_symlink(tree + "/wide", tree + "/link-to-wide");
        fs::create_symlink(tree + "/plain.txt", tree + "/link-to-file");
        // Neither a folder nor a regular file, so neither listing may contain it.
        ASSERT_EQ(::mkfifo((tree + "/fifo").c_str(), 0600), 0);
        // A hard link is a file of its own name.
        fs::create_hard_link(tree + "/plain.txt", tree + "/hard-link.txt");
    }

    // Walks the tree with the given options and compares folders, files and sizes with the
    // reference. As many leaves as folders, and an empty stack at the end, show that each folder
    // entered was also left.
    void ExpectMatchesReference(const WalkOptions &options) {
        RecordingVisitor visitor;
        WalkTree(tree, visitor, options);
        std::set<std::string> folders;
        std::map<std::string, off_t> files;
        ListReference(tree, folders, files);
        EXPECT_EQ(visitor.entered, folders);
        EXPECT_EQ(visitor.files, files);
        EXPECT_EQ(visitor.left, folders.size());
        EXPECT_TRUE(visitor.open.empty());
    }

    std::string tree;
};

TEST_F(TreeWalkerTest, VisitsEveryFolderAndFileOnceInDepthFirstOrder) {
    ExpectMatchesReference(WalkOptions{});
}

TEST_F(TreeWalkerTest, OneThreadAndATinyLookAheadGiveTheSameWalk) {
    // Pairs of threads and listings ahead. The last two have eight threads but room for one or two
    // listings, so the threads outnumber the listings that may be ready.
    for (const auto &[threads, ahead] :
         std::vector<std::pair<unsigned, size_t>>{{1, 1}, {8, 1}, {8, 2}}) {
        WalkOptions options;
        options.threads = threads;
        options.listingsAhead = ahead;
        ExpectMatchesReference(options);
    }
}

TEST_F(TreeWalkerTest, ListsFilesAndSubFoldersByName) {
    struct : RecordingVisitor {
        std::vector<std::string> rootFolders;
        std::vector<std::string> rootFiles;
        bool Enter(const FolderListing &folder) override {
            // The stack is empty just for the first call, the root's. The test must come before
            // the base's Enter, which pushes the folder.
            if (open.empty()) {
                rootFolders = folder.folders;
                for (const auto &file : folder.files)
                    rootFiles.push_back(file.name);
            }
            return RecordingVisitor::Enter(folder);
        }
    } ordered;
    WalkTree(tree, ordered);
    EXPECT_TRUE(std::is_sorted(ordered.rootFolders.begin(), ordered.rootFolders.end()));
    EXPECT_TRUE(std::is_sorted(ordered.rootFiles.begin(), ordered.rootFiles.end()));
    // "deep" sorts before "empty", "sub 0" and "wide".
    EXPECT_EQ(ordered.rootFolders.front(), "deep");
}

// A root that cannot be read is still entered and left once, with the reason in the listing's
// error and no files.
TEST_F(TreeWalkerTest, ReportsAFolderThatCannotBeRead) {
    struct : RecordingVisitor {
        int error = 0;
        bool Enter(const FolderListing &folder) override {
            error = folder.error;
            return RecordingVisitor::Enter(folder);
        }
    } failing;
    WalkTree(root.path() + "/no-such-folder", failing);
    EXPECT_EQ(failing.error, ENOENT);
    EXPECT_EQ(failing.left, 1u);
    EXPECT_TRUE(failing.files.empty());
}

TEST_F(TreeWalkerTest, AVisitorThatSaysStopGetsNoFurtherCall) {
    struct : RecordingVisitor {
        size_t calls = 0;
        size_t stopAt = 0;
        bool Enter(const FolderListing &folder) override {
            RecordingVisitor::Enter(folder);
            // Enter and Leave share one counter, and the call that brings it to stopAt returns
            // false. Any later call would raise the count above stopAt and fail the comparison
            // below.
            return ++calls != stopAt;
        }
        bool Leave(const FolderListing &folder) override {
            RecordingVisitor::Leave(folder);
            return ++calls != stopAt;
        }
    } stopping;
    for (size_t stopAt : {size_t{1}, size_t{2}, size_t{40}, size_t{41}}) {
        // Clears the base's records too, or the next round would report its folders as entered
        // twice.
        stopping = {};
        stopping.stopAt = stopAt;
        WalkTree(tree, stopping);
        EXPECT_EQ(stopping.calls, stopAt);
    }
}

// A folder is read by its path, which must still lead to the folder its parent listed: when a
// folder on the way has become a link meanwhile, the path leads elsewhere (here to a folder of
// the same name outside), and that folder is not read.
TEST_F(TreeWalkerTest, AFolderOnThePathSwappedForALinkIsNotFollowed) {
    const std::string swapped = root.path() + "/swapped";
    const std::string outside = root.path() + "/outside";
    WriteFile(swapped + "/a/sub/inside.txt", "in");
    WriteFile(outside + "/sub/secret.txt", "out");
    struct Swapping : RecordingVisitor {
        std::string folder, outside;
        // After the folder's listing, before its sub-folders are read: the folder becomes a
        // link to outside.
        void Prepare(FolderListing &listing) override {
            if (listing.path != folder)
                return;
            // The rename frees the name for the link. From then on swapped/a/sub leads to
            // outside/sub, which exists and could be read, so a walker that trusts the path alone
            // would list secret.txt.
            EXPECT_EQ(::rename(folder.c_str(), (folder + ".away").c_str()), 0);
            EXPECT_EQ(::symlink(outside.c_str(), folder.c_str()), 0);
        }
        bool Enter(const FolderListing &listing) override {
            if (listing.error != 0)
                errors[listing.path] = listing.error;
            return RecordingVisitor::Enter(listing);
        }
        std::map<std::string, int> errors;
    } visitor;
    visitor.folder = swapped + "/a";
    visitor.outside = outside;
    WalkOptions options;
    options.threads = 1;
    WalkTree(swapped, visitor, options);
    EXPECT_EQ(visitor.files.count(swapped + "/a/sub/secret.txt"), 0u);
    // The one file of the tree lies in a/sub, which is refused, so not even inside.txt is
    // reported.
    EXPECT_TRUE(visitor.files.empty());
    // The exact map also shows that swapped and a were read without error and that a/sub alone
    // failed.
    EXPECT_EQ(visitor.errors, (std::map<std::string, int>{{swapped + "/a/sub", ESTALE}}));
}

}  // namespace
}  // namespace tarn::tool
