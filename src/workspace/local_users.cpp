// The local users, by upper-case name, against which the report matches file owners.
#include <tarn/services.h>
#include <tarnreport/shares.h>

#include "common/log.h"
#include "workspace/text_handles.h"

namespace {
constexpr int kRoom = 512;
constexpr int kNameSize = 4096;
}  // namespace

extern "C" {

// Whatever *ppUsers pointed to is overwritten, not freed. The new table belongs to the caller,
// even after a -1 from the list or the enumeration, which leave it allocated.
int TarnDarInitFilterUser(TLIBC_SZHASH **ppUsers) {
    if (ppUsers == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    *ppUsers = TLIBCSzHashAlloc(kRoom);
    if (*ppUsers == nullptr) {
        TARN_LOG(tarn::kLogError, "malloc hash failed\n");
        return -1;
    }
    tarn::OwnedList users(TLIBCSzListAlloc(kRoom));
    if (!users) {
        TARN_LOG(tarn::kLogError, "malloc list failed\n");
        return -1;
    }
    if (TLIBUserEnum(users.address(), TLIB_USER_ENUM_LOCAL, 0) < 0) {
        TARN_LOG(tarn::kLogError, "enum user failed\n");
        return -1;
    }
    for (int i = 0; i < users.get()->nCount; ++i) {
        const char *name = TLIBCSzListGet(users.get(), i);
        if (name == nullptr || *name == '\0') {
            TARN_LOG(tarn::kLogMinor, "enum user but get empty user\n");
            continue;
        }
        char upper[kNameSize];
        // A name that cannot be converted is entered as it is rather than dropped.
        const bool upperCased = TLIBCUnicodeUTF8StrUpper(name, upper, sizeof upper) >= 0;
        // The value "1" only marks presence. Names that differ just in case meet in one key: "Bob"
        // and "bob" both become "BOB".
        TLIBCSzHashSetValue(ppUsers, upperCased ? upper : name, "1");
    }
    return 0;
}

}  // extern "C"
