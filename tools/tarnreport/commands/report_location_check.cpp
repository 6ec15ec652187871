/*
 * Decides whether reports may be written to a location given as a share name with an optional
 * folder behind it. The location becomes a real path with its links resolved, which is then held
 * against the system folders and against each registered share that a configured profile scans.
 * The first objection found is returned as text, an empty string means none.
 */
#include "commands/report_location_check.h"

#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <tarn/services.h>
#include <tarn/tlibc.h>
#include <tarnreport/shares.h>

#include "base/profile_hash.h"
#include "commands/configured_profiles.h"
#include "commands/registered_shares.h"
#include "common/name_escape.h"

namespace tarn::tool {

namespace {

// Folders of the operating system that reports must never be written into.
constexpr const char *kSystemFolders[] = {"/bin",   "/boot",  "/dev",    "/etc",     "/lib",
                                          "/lib32", "/lib64", "/libx32", "/proc",    "/run",
                                          "/sbin",  "/sys",   "/usr",    "/var/lib", "/var/log"};

// The added slash keeps "/usrdata" from counting as inside "/usr". The root needs its own case,
// since "//" would match no ordinary path.
bool Inside(const std::string &path, const std::string &folder) {
    return path == folder || folder == "/" || path.rfind(folder + "/", 0) == 0;
}

// The path with its symbolic links resolved as far as it exists, so that a link cannot hide
// where the reports would go.
std::string Resolved(const std::string &path) {
    // Cuts names off the end until realpath succeeds, collecting them in rest. For "/vol/a/new/x",
    // where "/vol/a" links to "/data" and "new" is missing, rest grows to "/new/x" and the result
    // is "/data/new/x".
    std::string existing = path;
    std::string rest;
    while (!existing.empty()) {
        if (char *real = ::realpath(existing.c_str(), nullptr)) {
            std::string resolved = real;
            std::free(real);
            // rest begins with a slash, so joining it to "/" would give "//new".
            return resolved == "/" && !rest.empty() ? rest : resolved + rest;
        }
        const size_t slash = existing.rfind('/');
        if (slash == std::string::npos)
            break;
        rest = existing.substr(slash) + rest;
        existing.erase(slash);
    }
    return path;
}

// The profile that names the share in its limit_share, or "".
std::string ProfileScanning(const std::string &share) {
    for (const std::string &profile : ConfiguredProfiles()) {
        HashPtr section = NewHash();
        if (WithHandle(section, [&profile](TLIBC_SZHASH **handle) {
                return TLIBCFileGetSection(ConfigFilePath().c_str(), profile.c_str(), handle);
            }) < 1)
            continue;
        // A profile without limit_share is passed over before the match is asked for.
        if (!GetKey(section, "limit_share").empty() &&
            TarnDarMatchShare(section.get(), share.c_str()) == 1)
            return profile;
    }
    return "";
}

}  // namespace

std::string ReportLocationProblem(const std::string &location) {
    const size_t slash = location.find('/');
    const std::string share = location.substr(0, slash);
    const std::string folder = slash == std::string::npos ? "" : location.substr(slash + 1);
    char sharePath[4096] = "";
    if (TARNSharePathGet(share.c_str(), sharePath, sizeof sharePath) != 0)
        return "no share " + EscapeName(share) + " ('tarnreport share list' lists them)";
    // The slashes around the folder let one search find ".." at the start, middle or end, while
    // "a..b" passes. Resolved would leave a ".." in a part that does not exist yet.
    if (("/" + folder + "/").find("/../") != std::string::npos)
        return "the folder " + EscapeName(folder) + " leaves the share";
    const std::string target =
        Resolved(std::string(sharePath) + (folder.empty() ? "" : "/") + folder);
    // The root lies inside none of the folders listed above, so the loop below would let it
    // through.
    if (target == "/")
        return "the reports would go into the system's root folder";
    for (const char *system : kSystemFolders) {
        if (Inside(target, system))
            return EscapeName(target) + " lies in the system folder " + system;
    }
    // Looks at all shares, not just the named one, because a link or a nested share can put the
    // target inside another. Share paths are resolved too, so both sides compare as real paths.
    for (const auto &[name, path] : RegisteredShares()) {
        if (!Inside(target, Resolved(path)))
            continue;
        const std::string profile = ProfileScanning(name);
        if (!profile.empty())
            return EscapeName(target) + " lies in the share " + EscapeName(name) +
                   ", which the profile " + EscapeName(profile) + " scans";
    }
    return "";
}

}  // namespace tarn::tool
