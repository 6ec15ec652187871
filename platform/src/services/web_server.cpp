// The web server's settings: ports and whether only secure connections are accepted, from the
// web server file below the root; a missing file or key gives the appliance's defaults.
#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include <tarn/env.h>
#include <tarn/services.h>

#include "../core/error.h"

struct TARNW3_ZEM {
    int httpPort = 5000;
    int httpsPort = 5001;
    bool forceSsl = false;
};

namespace {

constexpr const char *kWebServerFile = "/etc/tarn/webserver.conf";

// The key's value; nullopt when absent, and also when the file cannot be read (failed set).
std::optional<std::string> ReadKey(const std::string &file, const char *key, bool &failed) {
    char value[64];
    const int found = TLIBCFileGetKeyValue(file.c_str(), key, value, sizeof value, 0);
    if (found < 0 && TLIBCErrGet() != TLIBC_ERR_NOT_FOUND)
        failed = true;
    if (found <= 0)
        return std::nullopt;
    return std::string(value);
}

bool ParsePort(const std::string &text, int &port) {
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

bool ParseSwitch(const std::string &text, bool &on) {
    if (text != "yes" && text != "no")
        return false;
    on = text == "yes";
    return true;
}

// Settings from the file over the defaults; false (TLIBC_ERR_PARAM or the read's code) when the
// file cannot be read or holds a value that is no port or switch.
bool ReadSettings(TARNW3_ZEM &settings) {
    const std::string file = tarn::platform::ResolvePath(kWebServerFile);
    bool failed = false;
    const auto http = ReadKey(file, "http_port", failed);
    const auto https = ReadKey(file, "https_port", failed);
    const auto force = ReadKey(file, "force_https", failed);
    if (failed)
        return false;
    if ((http && !ParsePort(*http, settings.httpPort)) ||
        (https && !ParsePort(*https, settings.httpsPort)) ||
        (force && !ParseSwitch(*force, settings.forceSsl))) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

TARNW3_ZEM *TARNW3_ZEM_Initialize(int) {
    auto *settings = new (std::nothrow) TARNW3_ZEM;
    if (settings == nullptr) {
        TLIBC_FAIL(TLIBC_ERR_NOMEM);
        return nullptr;
    }
    if (!TLIBC_GUARDED(false, [&] { return ReadSettings(*settings); })) {
        delete settings;
        return nullptr;
    }
    return settings;
}

void TARNW3_ZEM_Release(TARNW3_ZEM *pZem) {
    delete pZem;
}

int TARNW3_ZEM_ForceSSL_IsEnabled(const TARNW3_ZEM *pZem) {
    return pZem != nullptr && pZem->forceSsl ? 1 : 0;
}

int TARNW3_ZEM_Get_HTTPPort(const TARNW3_ZEM *pZem) {
    return pZem != nullptr ? pZem->httpPort : TLIBC_FAIL(TLIBC_ERR_PARAM);
}

int TARNW3_ZEM_Get_HTTPSPort(const TARNW3_ZEM *pZem) {
    return pZem != nullptr ? pZem->httpsPort : TLIBC_FAIL(TLIBC_ERR_PARAM);
}

}  // extern "C"
