// Recording a failure at its origin, and keeping C++ exceptions inside the C boundary.
#ifndef TARN_PLATFORM_CORE_ERROR_H
#define TARN_PLATFORM_CORE_ERROR_H

#include <new>
#include <stdexcept>

#include <tarn/tlibc.h>

namespace tarn::platform {

// The last path component of a source file name, so recorded origins read "files.cpp".
constexpr const char *SourceBaseName(const char *path) {
    const char *base = path;
    for (const char *p = path; *p != '\0'; ++p) {
        if (*p == '/')
            base = p + 1;
    }
    return base;
}

// Runs body and returns its result; an exception becomes a recorded code and `failed`.
template <typename Result, typename Body>
Result Guarded(Result failed, const char *file, int line, Body &&body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        TLIBCErrSetEx(TLIBC_ERR_NOMEM, file, line);
    } catch (const std::exception &) {
        TLIBCErrSetEx(TLIBC_ERR_IO, file, line);
    }
    return failed;
}

}  // namespace tarn::platform

// Records code at this place; the expression's value is -1, the usual failure result.
#define TLIBC_FAIL(code) \
    (TLIBCErrSetEx((code), ::tarn::platform::SourceBaseName(__FILE__), __LINE__), -1)

// Runs the statements of a lambda body so that no exception leaves an exported function.
#define TLIBC_GUARDED(failed, ...)                                                            \
    ::tarn::platform::Guarded((failed), ::tarn::platform::SourceBaseName(__FILE__), __LINE__, \
                              __VA_ARGS__)

#endif
