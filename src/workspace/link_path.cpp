// Link paths: where the web server publishes a file of the report tree.
#include <algorithm>
#include <string>
#include <string_view>

#include <tarnreport/rendering.h>
#include <tarnreport/shares.h>

#include "common/log.h"

namespace {

constexpr std::string_view kReportAlias = "dar";
constexpr int kPathSize = 4096;

// Whether the path is the base folder itself or lies below it.
bool IsBelow(std::string_view path, std::string_view base) {
    return path.substr(0, base.size()) == base &&
           (path.size() == base.size() || path[base.size()] == '/');
}

}  // namespace

extern "C" {

int TarnDarRealPath2Uri(TLIBC_SZHASH *pProfile, const char *szRealPath, char *szOut, int size) {
    if (pProfile == nullptr || szRealPath == nullptr || *szRealPath == '\0' || szOut == nullptr ||
        size < 1) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    const char *base = TLIBCSzHashGetValue(pProfile, "real_path_base");
    if (base == nullptr) {
        TARN_LOG(tarn::kLogError, "get real_base path failed\n");
        return -1;
    }
    // Only a base at the start, ending at a folder boundary, is the report tree: the same text
    // further in, or a folder whose name merely begins like it, is some other place.
    const std::string_view path(szRealPath);
    if (*base == '\0' || !IsBelow(path, base)) {
        TARN_LOG(tarn::kLogError, "share path to url failed, path=%s, location=%s\n", szRealPath,
                 base);
        return -1;
    }
    std::string link(kReportAlias);
    link.append(path.substr(std::string_view(base).size()));
    link.resize(std::min<size_t>(link.size(), kPathSize - 1));
    if (TarnDarURLEncode(link.c_str(), szOut, size) != 0) {
        TARN_LOG(tarn::kLogError, "escape link failed, link=%s", link.c_str());
        link.copy(szOut, static_cast<size_t>(size) - 1);
        szOut[std::min<size_t>(link.size(), static_cast<size_t>(size) - 1)] = '\0';
    }
    return 0;
}

}  // extern "C"
