// An extension of the platform stand-in that the appliance's libraries do not have: adding and
// removing the shares its share services report. The command-line tool and the tests use it;
// the report library never does. The file it writes is described in docs/platform.md.
#ifndef TARN_SHARE_REGISTRY_H
#define TARN_SHARE_REGISTRY_H

#include <string>
#include <string_view>

namespace tarn::platform {

struct ShareRegistration {
    std::string name;  // not empty; no line break, "/", "[" or "]", no surrounding white space
    std::string path;  // absolute; no line break, no surrounding white space
    bool encrypted = false;
    std::string openedPath;  // where the opened encrypted share is reached; "" while locked
};

// The file the share services read: /etc/tarn/shares.conf below TARN_ROOT.
std::string SharesFilePath();

// Adds the share, or replaces the share of that name, in one replacement of the file (its
// folder is created when missing). false with TLIBC_ERR_PARAM for a name or path the file
// cannot hold, another code when the file cannot be written (then unchanged).
[[nodiscard]] bool RegisterShare(const ShareRegistration &share);

// Removes the share of that name; true also when there was none.
[[nodiscard]] bool UnregisterShare(std::string_view name);

}  // namespace tarn::platform

#endif
