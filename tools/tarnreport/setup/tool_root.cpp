/*
 * Decides which folder is the tool's root and makes it ready for use. ChooseRoot only names a path
 * and touches nothing on disk; PrepareRoot then creates that folder, replaces the name with its
 * canonical path, exports it as TARN_ROOT and has SetUpDefaults fill in what is absent.
 */
#include "setup/tool_root.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "setup/default_root.h"

namespace tarn::tool {

namespace {

// Has to match the configuration path that SetUpDefaults writes, or IsSetUp would not recognize a
// prepared root.
constexpr const char *kConfigFileBelowRoot = "usr/tarn/etc/tarnreport.conf";

// An unset variable and an empty one both give "", so ChooseRoot passes over either and tries the
// next source.
std::string Environment(const char *name) {
    const char *value = std::getenv(name);
    return value != nullptr ? value : "";
}

// A root that a command has prepared before: it holds the configuration.
bool IsSetUp(const std::string &root) {
    return ::access((root + "/" + kConfigFileBelowRoot).c_str(), R_OK) == 0;
}

}  // namespace

std::string ChooseRoot(const std::string &option, std::string &error) {
    if (!option.empty())
        return option;
    if (const std::string root = Environment("TARN_ROOT"); !root.empty())
        return root;
    if (const std::string data = Environment("XDG_DATA_HOME"); !data.empty())
        return data + "/tarnreport";
    if (const std::string home = Environment("HOME"); !home.empty())
        return home + "/.local/share/tarnreport";
    error = "no root: give --root DIR, or set TARN_ROOT or HOME";
    return "";
}

bool PrepareRoot(std::string &root, bool onlyReads, std::string &error) {
    std::error_code failure;
    if (std::filesystem::exists(root, failure) && !std::filesystem::is_directory(root, failure)) {
        error = "the root " + root + " is not a folder";
        return false;
    }
    std::filesystem::create_directories(root, failure);
    if (failure) {
        error = "cannot create the root " + root + ": " + failure.message();
        return false;
    }
    // canonical needs an existing path, so it follows the creation; it also resolves links and
    // relative parts.
    const std::filesystem::path absolute = std::filesystem::canonical(root, failure);
    if (failure) {
        error = "cannot use the root " + root + ": " + failure.message();
        return false;
    }
    root = absolute.string();
    if (!std::filesystem::is_directory(absolute)) {
        error = "the root " + root + " is not a folder";
        return false;
    }
    // A reading command on a root without the configuration goes on below and needs write access
    // like any other.
    if (onlyReads && IsSetUp(root)) {
        ::setenv("TARN_ROOT", root.c_str(), 1);
        return true;
    }
    if (::access(root.c_str(), W_OK | X_OK) != 0) {
        error = "the root " + root + " is not writable: " + std::strerror(errno);
        return false;
    }
    ::setenv("TARN_ROOT", root.c_str(), 1);
    // TARN_ROOT is set before this call because SetUpDefaults looks up and registers the report
    // share through platform calls that are not given the root.
    return SetUpDefaults(root, error);
}

}  // namespace tarn::tool
