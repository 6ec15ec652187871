// tarnreport share add | list | remove: the shares that report runs can select.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <tarn/services.h>
#include <tarn/share_registry.h>
#include <tarn/tlibc.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "commands/configured_profiles.h"
#include "commands/folder_argument.h"
#include "commands/option_checks.h"
#include "common/name_escape.h"
#include "run/run_log.h"

namespace tarn::tool {

namespace {

// Used by both add and remove; remove leaves path empty.
struct ShareOptions {
    std::string name;
    std::string path;
};

// Size in bytes of the buffers that the library calls below fill, terminator included.
constexpr int kPathRoom = 4096;

// The registered share's path, or "" when there is no share of that name.
std::string SharePath(const std::string &name) {
    // A failed lookup and an empty stored path both come back as "", which the callers take to
    // mean that the share does not exist.
    char path[kPathRoom] = "";
    return TARNSharePathGet(name.c_str(), path, sizeof path) == 0 ? path : "";
}

// The share that holds the report tree: report_location up to its first "/".
std::string ReportLocationShare() {
    // "data/reports" gives "data"; a location without "/" is returned whole, because substr
    // accepts npos as a length. An unreadable setting gives "", which matches no share that
    // RemoveShare gets this far with.
    char location[kPathRoom] = "";
    if (TLIBCFileGetSectionValue(ConfigFilePath().c_str(), "global", "report_location", location,
                                 sizeof location) != 0)
        return "";
    const std::string text = location;
    return text.substr(0, text.find('/'));
}

// Everything that can be refused is checked before RegisterShare writes, so a rejected call leaves
// the registry as it was.
int AddShare(const ShareOptions &options) {
    if (options.name.find(',') != std::string::npos) {
        Complain(
            "share name %s holds a comma: profiles list their "
            "shares separated by commas (limit_share), so no profile could select it\n",
            EscapeName(options.name).c_str());
        return kExitUsage;
    }
    std::string path = options.path;
    if (!ResolveFolderArgument(path))
        return kExitUsage;
    // An existing name is refused even when its path is the same, so add never changes a
    // registered share.
    const std::string existing = SharePath(options.name);
    if (!existing.empty()) {
        Complain("share %s exists already (path %s); remove it first\n",
                 EscapeName(options.name).c_str(), EscapeName(existing).c_str());
        return kExitUsage;
    }
    tarn::platform::ShareRegistration share;
    share.name = options.name;
    share.path = path;
    if (!tarn::platform::RegisterShare(share)) {
        // A parameter error means that the path itself cannot be stored, which is a usage error;
        // other failures are reported as a problem with writing the file.
        if (TLIBCErrGet() == TLIBC_ERR_PARAM) {
            Complain(
                "PATH %s: a path with a line break cannot be "
                "registered\n",
                EscapeName(path).c_str());
            return kExitUsage;
        }
        Complain("cannot write %s: %s\n", tarn::platform::SharesFilePath().c_str(),
                 std::strerror(errno));
        return kExitFailed;
    }
    return kExitComplete;
}

// The share must exist and must not hold the report tree.
int RemoveShare(const ShareOptions &options) {
    if (SharePath(options.name).empty()) {
        Complain(
            "no share %s ('tarnreport share list' "
            "lists them)\n",
            EscapeName(options.name).c_str());
        return kExitUsage;
    }
    // Removing this share would leave report_location naming a share that is no longer registered.
    if (options.name == ReportLocationShare()) {
        Complain(
            "share %s holds the report location "
            "(report_location in %s); set another one first\n",
            EscapeName(options.name).c_str(), ConfigFilePath().c_str());
        return kExitFailed;
    }
    if (!tarn::platform::UnregisterShare(options.name)) {
        Complain("cannot write %s: %s\n", tarn::platform::SharesFilePath().c_str(),
                 std::strerror(errno));
        return kExitFailed;
    }
    return kExitComplete;
}

// Reads all names, then looks up each path by name, and prints only after the column width is
// known.
int ListShares() {
    std::unique_ptr<TLIBC_SZLIST, decltype(&TLIBCSzListFree)> list(TLIBCSzListAlloc(64),
                                                                   TLIBCSzListFree);
    // TARNShareEnum takes the address of the handle and may put another list there. The unique_ptr
    // gives up ownership for the call and then takes back whatever the handle holds, so the list
    // is freed once. A failed allocation skips the call and counts as an error.
    TLIBC_SZLIST *handle = list.release();
    const int listed = handle != nullptr ? TARNShareEnum(&handle, TARN_SHARE_ENUM_ALL) : -1;
    list.reset(handle);
    // This return also covers the null list, so the loop below can use list without a check.
    if (listed < 0) {
        Complain("cannot read %s\n", tarn::platform::SharesFilePath().c_str());
        return kExitFailed;
    }
    std::vector<std::pair<std::string, std::string>> shares;
    size_t width = 0;
    for (int i = 0; i < list->nCount; ++i) {
        const std::string name = TLIBCSzListGet(list.get(), i);
        // The path is looked up by the raw name; escaping is for the output alone. Both are
        // escaped before the width is measured, so the columns fit what is printed.
        shares.emplace_back(EscapeName(name), EscapeName(SharePath(name)));
        width = std::max(width, shares.back().first.size());
    }
    FILE *out = UserOutput();
    for (const auto &[name, path] : shares)
        std::fprintf(out, "%-*s  %s\n", static_cast<int>(width), name.c_str(), path.c_str());
    // Output is buffered, so a full disk or a closed pipe may show only when it is flushed.
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefineShareCommand(CLI::App &command) {
    // NAME of add and of remove write to the same field; this works because exactly one subcommand
    // is accepted per call.
    auto options = std::make_shared<ShareOptions>();
    command.require_subcommand(1);
    CLI::App *add = command.add_subcommand("add", "register a folder as a share");
    add->add_option("NAME", options->name, "the share's name")->required()->check(ShareName());
    add->add_option("PATH", options->path, "the folder it publishes")->required();
    CLI::App *list = command.add_subcommand("list", "print each share's name and path");
    CLI::App *remove =
        command.add_subcommand("remove", "forget a share (its folder stays as it is)");
    remove->add_option("NAME", options->name, "the share's name")->required()->check(ShareName());
    // The subcommand pointers belong to command, so the callback must run while command still
    // exists.
    return [options, add, list, remove](const ToolContext &) {
        if (add->parsed())
            return AddShare(*options);
        if (remove->parsed())
            return RemoveShare(*options);
        return list->parsed() ? ListShares() : static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
