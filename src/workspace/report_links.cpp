// The link text of a finished report: one link to its page for every address the appliance
// is known by.
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarnreport/delivery.h>
#include <tarnreport/shares.h>

#include "common/error_value.h"
#include "common/log.h"
#include "workspace/web_address.h"

namespace {

constexpr const char *kSystemSettingsFile = "/etc/tarninfo.conf";
constexpr int kPathSize = 4096;
constexpr int kHostSize = 10240;
constexpr int kInterfaceRoom = 32;

// The link text, bounded by the caller's buffer: what no longer fits is dropped.
class LinkText {
  public:
    LinkText(std::string scheme, std::string port, std::string path)
        : scheme_(std::move(scheme)), port_(std::move(port)), path_(std::move(path)) {}

    // A link with the web server's scheme and port.
    void add(std::string_view host) { add(scheme_, host, port_); }
    void add(std::string_view scheme, std::string_view host, std::string_view port) {
        text_.append("\n\n").append(scheme).append("://").append(host).append(":");
        text_.append(port).append("/").append(path_);
    }
    void end() { text_ += '\n'; }

    void copyTo(char *szOut, int size) const {
        const size_t length = std::min(text_.size(), static_cast<size_t>(size) - 1);
        std::memcpy(szOut, text_.data(), length);
        szOut[length] = '\0';
    }

  private:
    std::string scheme_, port_, path_, text_;
};

// Adds a link per host name, the names separated by single spaces; whether there was a name.
bool AddHostNameLinks(LinkText &links) {
    std::string names(kHostSize, '\0');
    if (GetDdnsHostName(names.data(), kHostSize) != 0 || names[0] == '\0')
        return false;
    names.resize(std::strlen(names.c_str()));
    for (size_t start = 0;;) {
        const size_t space = names.find(' ', start);
        links.add(std::string_view(names).substr(start, space - start));
        if (space == std::string::npos)
            return true;
        start = space + 1;
    }
}

void AddPppoeLink(LinkText &links) {
    std::string record(TARN_PPPOE_INFO_SIZE, '\0');
    if (TARNPPPoeNetInfoGet(record.data(), TARN_PPPOE_INFO_SIZE, 0, 0) == 0)
        links.add(record.c_str());
}

// Adds a link per interface that is up with an address; false when they cannot be listed.
bool AddInterfaceLinks(LinkText &links) {
    TLIB_NET_IF_INFO interfaces[kInterfaceRoom] = {};
    const int count = TLIBNetGetInterfaceInfo(interfaces, kInterfaceRoom, TLIB_NET_IF_IPV4);
    if (count < 0) {
        TARN_LOG(tarn::kLogError, "TLIBNetGetInterfaceInfo failed. errno=[0x%04X %s:%d]",
                 TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine());
        return false;
    }
    for (int i = 0; i < count && i < kInterfaceRoom; ++i) {
        if (interfaces[i].nState == TLIB_NET_IF_UP)
            links.add(interfaces[i].szAddress);
    }
    return true;
}

std::string SystemSetting(const std::string &file, const char *key, int size) {
    std::string value(static_cast<size_t>(size), '\0');
    if (TLIBCFileGetKeyValue(file.c_str(), key, value.data(), size, 0) <= 0)
        return std::string();
    value.resize(std::strlen(value.c_str()));
    return value;
}

// The external address with the ports forwarded to it, each link with its own scheme.
void AddExternalLinks(LinkText &links) {
    const std::string file = tarn::platform::ResolvePath(kSystemSettingsFile);
    const std::string host = SystemSetting(file, "external_host_ip", kHostSize);
    if (host.empty())
        return;
    const std::string http = SystemSetting(file, "external_port_zem_http", kWebPortSize);
    const std::string https = SystemSetting(file, "external_port_zem_https", kWebPortSize);
    if (!http.empty())
        links.add("http", host, http);
    if (!https.empty())
        links.add("https", host, https);
}

}  // namespace

extern "C" {

int TarnGetTargetLink(TLIBC_SZHASH *pProfile, const char *szRealPath, char *szOut, int size) {
    const tarn::ErrorStep step("making the report's links");
    if (pProfile == nullptr || szRealPath == nullptr || *szRealPath == '\0' || szOut == nullptr ||
        size < 1) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return -1;
    }
    char reportPath[kPathSize];
    if (TarnDarRealPath2Uri(pProfile, szRealPath, reportPath, sizeof reportPath) != 0) {
        TARN_LOG(tarn::kLogError, "share path to url failed, file=%s\n", szRealPath);
        return -1;
    }
    char port[kWebPortSize];
    const int secureOnly = GetWebPort(port);
    if (secureOnly < 0) {
        TARN_LOG(tarn::kLogError, "get port error\n");
        return -1;
    }
    LinkText links(secureOnly == 1 ? "https" : "http", port, reportPath);
    std::memset(szOut, 0, static_cast<size_t>(size));
    const int result = AddHostNameLinks(links) ? 0 : -1;
    AddPppoeLink(links);
    if (!AddInterfaceLinks(links)) {
        links.copyTo(szOut, size);
        return result;
    }
    AddExternalLinks(links);
    links.end();
    links.copyTo(szOut, size);
    return 0;
}

}  // extern "C"
