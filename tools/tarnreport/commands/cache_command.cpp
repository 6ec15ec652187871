// tarnreport cache: what the hash cache of the duplicate passes holds, and emptying it.
#include <memory>

#include <tarnreport/hash_cache.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "commands/command.h"
#include "run/run_log.h"
#include "text/byte_text.h"

namespace tarn::tool {

namespace {

// Info fills the two counts and the error through references, and they are printed only after it
// has returned true. The path is worked out once, so success and failure name the same cache.
int ShowInfo() {
    const std::string path = HashCache::DefaultPath();
    uint64_t entries = 0;
    uint64_t bytes = 0;
    std::string error;
    if (!HashCache::Info(path, entries, bytes, error)) {
        Complain("%s: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    // The size appears twice, rounded for reading and in full for exact comparison.
    std::fprintf(UserOutput(), "%s entries, %s (%s bytes) in %s\n", GroupedNumber(entries).c_str(),
                 HumanBytes(bytes).c_str(), GroupedNumber(bytes).c_str(), path.c_str());
    return kExitComplete;
}

int ClearCache() {
    const std::string path = HashCache::DefaultPath();
    std::string error;
    if (!HashCache::Clear(path, error)) {
        Complain("cannot clear %s: %s\n", path.c_str(), error.c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

// The returned function keeps raw pointers to the two subcommands. CLI11's parent application owns
// them, so the function may run only while that application exists, and only after parsing,
// because parsed() is false before then.
CommandRun DefineCacheCommand(CLI::App &command) {
    command.footer(
        "The duplicate passes keep the hashes they compute in a cache below the root and reuse\n"
        "them for files whose device, inode, size, modification and change times are unchanged.\n"
        "'scan --no-hash-cache' or the profile key hash_cache = \"false\" bypass it.");
    command.require_subcommand(1);
    CLI::App *info = command.add_subcommand("info", "print the entries and size of the cache");
    CLI::App *clear = command.add_subcommand("clear", "empty the cache");
    return [info, clear](const ToolContext &) {
        if (info->parsed())
            return ShowInfo();
        // require_subcommand(1) makes the parser refuse a bare "cache", so the usage status is
        // just a fallback.
        return clear->parsed() ? ClearCache() : static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
