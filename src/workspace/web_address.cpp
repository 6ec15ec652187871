/*
 * Gathers the parts of a web address from the running system: host names from the first output
 * line of a tool, port and scheme from the web server's settings. The two functions share no state
 * and can be called in either order. Each closes or releases what it opened once the value is in
 * the caller's buffer.
 */
#include "workspace/web_address.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <tarn/env.h>
#include <tarn/services.h>

#include "common/log.h"

namespace {
constexpr const char *kDdnsInfoTool = "/usr/tarn/sbin/tarnddnsinfo";
}  // namespace

int GetDdnsHostName(char *szOut, int size) {
    if (szOut == nullptr || size < 1)
        return -1;
    const std::string tool = tarn::platform::ResolvePath(kDdnsInfoTool);
    FILE *output = TLIBCPopen(tool.c_str(), "r", tool.c_str(), "--get-hostname", nullptr);
    if (output == nullptr)
        return -1;
    std::memset(szOut, 0, static_cast<size_t>(size));
    // A tool that prints nothing gives an empty text and still 0, so callers test the text too, as
    // AddHostNameLinks does.
    if (std::fgets(szOut, size, output) == nullptr)
        szOut[0] = '\0';
    TLIBCStrTrimSpace(szOut, 0);
    TLIBCPclose(output);
    return 0;
}

int GetWebPort(char *szPort) {
    if (szPort == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return -1;
    }
    TARNW3_ZEM *settings = TARNW3_ZEM_Initialize(0);
    if (settings == nullptr) {
        TARN_LOG(tarn::kLogError, "init zem instance failed");
        return -1;
    }
    std::memset(szPort, 0, kWebPortSize);
    const bool secureOnly = TARNW3_ZEM_ForceSSL_IsEnabled(settings) != 0;
    const int port =
        secureOnly ? TARNW3_ZEM_Get_HTTPSPort(settings) : TARNW3_ZEM_Get_HTTPPort(settings);
    // The highest port, "65535", takes 6 of the 8 bytes with its terminator.
    std::snprintf(szPort, kWebPortSize, "%d", port);
    TARNW3_ZEM_Release(settings);
    return secureOnly ? 1 : 0;
}
