// Fixed system paths live below TARN_ROOT, so that a test or a trial run has a world of its own.
#include <cstdlib>

#include <tarn/env.h>

namespace tarn::platform {

std::string ResolvePath(std::string_view absolutePath) {
    const char *root = std::getenv("TARN_ROOT");
    if (root == nullptr || *root == '\0')
        return std::string(absolutePath);
    std::string resolved(root);
    while (resolved.size() > 1 && resolved.back() == '/')
        resolved.pop_back();
    if (resolved == "/")
        return std::string(absolutePath);
    if (absolutePath.empty() || absolutePath.front() != '/')
        resolved += '/';
    resolved += absolutePath;
    return resolved;
}

}  // namespace tarn::platform
