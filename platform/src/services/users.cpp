// Local users: the passwd file below the root, or the live user database when the root has
// none.
#include <pwd.h>
#include <stdio.h>

#include <cerrno>
#include <memory>
#include <string>

#include <tarn/env.h>
#include <tarn/services.h>

#include "../core/error.h"

namespace {

constexpr const char *kPasswdFile = "/etc/passwd";

struct FileCloser {
    void operator()(FILE *file) const { std::fclose(file); }
};

// Appends the name of every entry of the passwd-format file; the number appended, or -1.
int AppendFromFile(FILE *file, TLIBC_SZLIST **ppList) {
    int appended = 0;
    errno = 0;
    while (const passwd *entry = ::fgetpwent(file)) {
        if (TLIBCSzListAdd(ppList, entry->pw_name) < 0)
            return -1;
        ++appended;
        errno = 0;
    }
    // fgetpwent ends with ENOENT at the end of the file, and skips lines it cannot parse.
    return errno == 0 || errno == ENOENT ? appended : TLIBC_FAIL(TLIBC_ERR_IO);
}

int AppendFromUserDatabase(TLIBC_SZLIST **ppList) {
    ::setpwent();
    int appended = 0;
    while (const passwd *entry = ::getpwent()) {
        if (TLIBCSzListAdd(ppList, entry->pw_name) < 0) {
            appended = -1;
            break;
        }
        ++appended;
    }
    ::endpwent();
    return appended;
}

}  // namespace

extern "C" {

int TLIBUserEnum(TLIBC_SZLIST **ppList, int selector, int) {
    if (ppList == nullptr || *ppList == nullptr || selector != TLIB_USER_ENUM_LOCAL) {
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    return TLIBC_GUARDED(-1, [&] {
        const std::string path = tarn::platform::ResolvePath(kPasswdFile);
        std::unique_ptr<FILE, FileCloser> file(::fopen(path.c_str(), "re"));
        if (file)
            return AppendFromFile(file.get(), ppList);
        if (errno != ENOENT)
            return TLIBC_FAIL(TLIBC_ERR_IO);
        return AppendFromUserDatabase(ppList);
    });
}

}  // extern "C"
