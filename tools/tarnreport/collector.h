// Feeds a walked folder tree into the scan database: one share per walked root.
#ifndef TARN_TOOL_COLLECTOR_H
#define TARN_TOOL_COLLECTOR_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <tarn/tlibc.h>

#include "tree_walker.h"

namespace tarn::tool {

struct CollectionCounts {
    uint64_t folders = 0;
    uint64_t files = 0;
    uint64_t bytes = 0;
    uint64_t unreadableFolders = 0;
    uint64_t refusedFiles = 0;  // files the library did not store
    uint64_t refusedCommits = 0;
};

class Collector : public FolderVisitor {
  public:
    // fileTypes maps extensions to category keys; it must outlive the collector.
    explicit Collector(const TLIBC_SZHASH *fileTypes) : fileTypes_(fileTypes) {}

    // The next walked root is a share of this name.
    void BeginShare(const std::string &shareName) { shareName_ = shareName; }
    const CollectionCounts &Counts() const { return counts_; }

    void Enter(const FolderListing &folder) override;
    void Leave(const FolderListing &folder) override;

  private:
    const char *CategoryOf(const std::string &extension) const;
    void InsertFiles(const FolderListing &folder, uint32_t folderId);
    void ReportProgress();

    const TLIBC_SZHASH *fileTypes_;
    std::string shareName_;
    uint32_t shareId_ = 0;
    std::vector<uint32_t> openFolders_;
    CollectionCounts counts_;
    std::chrono::steady_clock::time_point lastProgress_ = std::chrono::steady_clock::now();
};

// The extension that classifies a file: the text after its last dot, in lower case; none for
// names without a dot or whose only dot leads (".profile").
std::string ExtensionOf(const std::string &name);

}  // namespace tarn::tool

#endif
