/*
 * Turns the library's or the platform's last recorded error into text, with a fixed phrase for an
 * empty one, so callers get words to print.
 */
#include "base/failure_cause.h"

#include <tarnreport/errors.h>

namespace tarn::tool {

std::string LibraryCause() {
    const std::string cause = tarnreport::LastError().Describe();
    return cause.empty() ? "the library recorded no cause" : cause;
}

std::string PlatformCause() {
    const std::string cause = tarnreport::LastPlatformError().Cause();
    return cause.empty() ? "the platform recorded no cause" : cause;
}

}  // namespace tarn::tool
