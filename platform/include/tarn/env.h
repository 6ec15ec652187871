// Extensions of the platform stand-in that the appliance's libraries do not have: the root
// below which fixed system paths live, and a log sink for tests and the command-line tool.
#ifndef TARN_ENV_H
#define TARN_ENV_H

#include <functional>
#include <string>
#include <string_view>

namespace tarn::platform {

// Resolves a fixed absolute path of the system ("/usr/tarn/etc/tarnreport.conf") below the
// root named by the environment variable TARN_ROOT (unset or empty: "/", the path itself).
// Read at every call, so a test may change the root between cases.
std::string ResolvePath(std::string_view absolutePath);

// Receives every line TLIBLogSetByVA writes, instead of its usual destination.
using LogSink =
    std::function<void(const std::string &category, int level, const std::string &text)>;

// Installs a sink; an empty function restores the usual destination. Not thread-safe against
// concurrent logging.
void SetLogSink(LogSink sink);

}  // namespace tarn::platform

#endif
