// The report tree opened without trusting it: it lies in a share that other users write, so
// every folder below the report location is opened from its parent, never through a link, and
// refused when another user owns it. What the tree's folders and files are given: 0700 and
// 0600, or readable by the group the global key report_group names.
#ifndef TARN_WORKSPACE_REPORT_TREE_H
#define TARN_WORKSPACE_REPORT_TREE_H

#include <string>

#include <tarn/tlibc.h>
#include <tarn/trusted_folders.h>

namespace tarn::workspace {

// The modes of the report tree for the profile hash's report_group; false with problem when it
// names no group.
[[nodiscard]] bool ReportModes(const TLIBC_SZHASH *pProfile, platform::CreationModes &modes,
                               std::string &problem);

// Opens the folder at path, which lies below real_path_location (a caller that set only the
// run's keys: below the folder holding real_path_base; else the folders that exist above path
// are trusted), each
// folder below that from its parent; missing ones are created with the tree's modes when
// create is set. A descriptor, or -1 with problem (errno ENOENT when a folder is missing and
// create is not set).
[[nodiscard]] int OpenReportFolder(const TLIBC_SZHASH *pProfile, const std::string &path,
                                   bool create, std::string &problem);

}  // namespace tarn::workspace

#endif
