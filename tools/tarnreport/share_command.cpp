// tarnreport share add|list|remove: the shares a profile's limit_share selects from.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <tarn/services.h>
#include <tarn/share_registry.h>

#include "command.h"
#include "exit_status.h"
#include "name_escape.h"
#include "run_log.h"

namespace tarn::tool {

namespace {

// The parser fills this for add and remove alike; remove leaves path empty.
struct ShareOptions {
    std::string name;
    std::string path;
};

// Registers the resolved absolute path, so the share does not depend on the folder the command was
// started in.
int AddShare(const ShareOptions &options) {
    // With a null buffer realpath allocates the result, which both ways out of this function have
    // to free; free accepts the null of a failed call.
    char *resolved = ::realpath(options.path.c_str(), nullptr);
    struct stat status;
    // The order matters: stat needs the resolved path, and status holds a value only once stat has
    // succeeded.
    if (resolved == nullptr || ::stat(resolved, &status) != 0 || !S_ISDIR(status.st_mode)) {
        std::fprintf(stderr, "tarnreport share add: PATH %s: %s\n",
                     EscapeName(options.path).c_str(),
                     resolved == nullptr ? std::strerror(errno) : "not a folder");
        std::free(resolved);
        return kExitUsage;
    }
    tarn::platform::ShareRegistration share;
    share.name = options.name;
    share.path = resolved;
    std::free(resolved);
    if (!tarn::platform::RegisterShare(share)) {
        std::fprintf(stderr,
                     "tarnreport share add: cannot register '%s' (a name holds no "
                     "'/', '[', ']', line break or surrounding blank)\n",
                     EscapeName(options.name).c_str());
        // A rejected parameter, such as a bad name, is the user's mistake; other errors count as a
        // failed command.
        return TLIBCErrGet() == TLIBC_ERR_PARAM ? kExitUsage : kExitFailed;
    }
    return kExitComplete;
}

int ListShares() {
    TLIBC_SZLIST *list = TLIBCSzListAlloc(512);
    // The list is passed by address, so the code below uses whatever pointer the call leaves
    // there.
    if (list == nullptr || TARNShareEnum(&list, TARN_SHARE_ENUM_ALL) < 0) {
        TLIBCSzListFree(list);
        std::fprintf(stderr, "tarnreport share list: cannot read %s\n",
                     tarn::platform::SharesFilePath().c_str());
        return kExitFailed;
    }
    FILE *out = UserOutput();
    for (int i = 0; i < list->nCount; ++i) {
        const char *name = TLIBCSzListGet(list, i);
        // Starts as an empty string, so the line below has a terminated text to print even if the
        // lookup writes nothing.
        char path[4096] = "";
        TARNSharePathGet(name, path, sizeof path);
        std::fprintf(out, "%-20s %s\n", EscapeName(name).c_str(), EscapeName(path).c_str());
    }
    TLIBCSzListFree(list);
    return kExitComplete;
}

int RemoveShare(const ShareOptions &options) {
    char path[4096];
    // Looking the share up first tells an unknown name, which is a usage error, from a registry
    // that cannot be written. The path itself is not used.
    if (TARNSharePathGet(options.name.c_str(), path, sizeof path) != 0) {
        std::fprintf(stderr, "tarnreport share remove: no share '%s'\n",
                     EscapeName(options.name).c_str());
        return kExitUsage;
    }
    if (!tarn::platform::UnregisterShare(options.name)) {
        std::fprintf(stderr, "tarnreport share remove: cannot write %s\n",
                     tarn::platform::SharesFilePath().c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

CommandRun DefineShareCommand(CLI::App &command) {
    // The parser writes into these members after this function has returned, so the returned
    // lambda shares ownership to keep them alive. Add and remove can both bind name because
    // exactly one subcommand runs.
    auto options = std::make_shared<ShareOptions>();
    command.description("The shares that reports read: a name for a folder tree.");
    command.require_subcommand(1);
    CLI::App *add = command.add_subcommand("add", "register a folder as a share");
    add->add_option("NAME", options->name, "the share's name")->required();
    add->add_option("PATH", options->path, "the folder it publishes")->required();
    CLI::App *list = command.add_subcommand("list", "list the shares with their paths");
    CLI::App *remove = command.add_subcommand("remove", "forget a share (its files stay)");
    remove->add_option("NAME", options->name, "the share's name")->required();
    // The captured subcommand pointers belong to command, which must outlive the returned
    // function.
    return [options, add, list, remove](const ToolContext &) {
        if (add->parsed())
            return AddShare(*options);
        if (list->parsed())
            return ListShares();
        if (remove->parsed())
            return RemoveShare(*options);
        // The parser already insists on a subcommand, so this is a fallback. The cast gives the
        // lambda the same int return type as the other branches.
        return static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
