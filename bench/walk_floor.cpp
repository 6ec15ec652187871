// The walk alone: the tool's parallel folder walk over a tree, with a visitor that only counts,
// so nothing is collected, stored or reported. A scan cannot be faster than this; the peer
// comparison (bench/peers/run_peers.sh) times it as the floor beside find, du and gdu.
//
//   walk_floor [--threads=N] FOLDER     (default: one thread per processor, as a scan)
//
// Prints the files, folders and bytes seen, so that a run can be checked against find.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "collect/tree_walker.h"

namespace {

class CountingVisitor : public tarn::tool::FolderVisitor {
  public:
    bool Enter(const tarn::tool::FolderListing &folder) override {
        ++folders_;
        files_ += folder.files.size();
        for (const auto &file : folder.files)
            bytes_ += static_cast<uint64_t>(file.status.st_size);
        return true;
    }
    bool Leave(const tarn::tool::FolderListing &) override { return true; }

    void Print() const {
        std::printf(
            "%llu files in %llu folders, %llu bytes\n", static_cast<unsigned long long>(files_),
            static_cast<unsigned long long>(folders_), static_cast<unsigned long long>(bytes_));
    }

  private:
    uint64_t files_ = 0;
    uint64_t folders_ = 0;
    uint64_t bytes_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
    tarn::tool::WalkOptions options;
    const char *root = nullptr;
    bool usable = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            options.threads = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
        else if (root == nullptr && argv[i][0] != '-')
            root = argv[i];
        else
            usable = false;
    }
    if (root == nullptr || !usable) {
        std::fprintf(stderr, "usage: walk_floor [--threads=N] FOLDER\n");
        return 2;
    }
    CountingVisitor visitor;
    tarn::tool::WalkTree(root, visitor, options);
    visitor.Print();
    return 0;
}
