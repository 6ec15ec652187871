// Shares as the report sees them: the profile's selection, the share of a path, and the folder
// a share is really reached under.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <tarn/services.h>
#include <tarnreport/shares.h>

#include "common/log.h"
#include "workspace/text_handles.h"

namespace {

constexpr int kRoom = 512;
constexpr int kPathSize = 4096;
constexpr int kVolumePathSize = 256;
constexpr int kTextSize = 4096;

bool IsEmpty(const char *text) {
    return text == nullptr || *text == '\0';
}

// Upper case, UTF-8 aware; the text itself when the platform cannot upper-case it.
std::string UpperCase(const char *text) {
    char upper[kTextSize];
    return TLIBCUnicodeUTF8StrUpper(text, upper, sizeof upper) < 0 ? std::string(text)
                                                                   : std::string(upper);
}

// Both levels are tested: a null pointer leaves a hash out of the work, and so does a pointer to a
// null handle.
bool IsGiven(TLIBC_SZHASH **ppHash) {
    return ppHash != nullptr && *ppHash != nullptr;
}

// Whether the path is the share path or lies below it: a share path "/share/data" holds
// "/share/data/x" but not "/share/database/x".
bool IsInside(std::string_view path, std::string_view sharePath) {
    // A path shorter than the share path is clipped by substr and simply compares unequal. An
    // empty share path is refused first, since it would be a prefix of every path.
    if (sharePath.empty() || path.substr(0, sharePath.size()) != sharePath)
        return false;
    // For "/share/data", 11 characters long, path[11] decides: "/" in "/share/data/x", but "b" in
    // "/share/database/x". The length test must come first, because a path equal to the share path
    // has no such character. A share path that ends in "/" has already matched up to a folder
    // boundary.
    return path.size() == sharePath.size() || sharePath.back() == '/' ||
           path[sharePath.size()] == '/';
}

// Enters one share into the given hashes; whether it counts.
bool EnterShare(const char *name, TLIBC_SZHASH **ppSharePaths, TLIBC_SZHASH **ppVolumePaths) {
    // The two hashes run in opposite directions: ppSharePaths leads from path to name, as
    // TarnDarFindShareName needs it, and ppVolumePaths from name to volume path.
    char sharePath[kPathSize] = {};
    if (TARNSharePathGet(name, sharePath, sizeof sharePath) < 0) {
        TARN_LOG(tarn::kLogError, "cannot get share path, share=%s", name);
        return false;
    }
    if (IsGiven(ppSharePaths))
        TLIBCSzHashSetValue(ppSharePaths, sharePath, name);
    if (!IsGiven(ppVolumePaths))
        return true;
    char volumePath[kVolumePathSize] = {};
    // When volumes are asked for, a share without a known one does not count, though its path may
    // already stand in ppSharePaths.
    if (TARNShareVolPathGet(sharePath, volumePath, sizeof volumePath) < 0 || volumePath[0] == '\0')
        return false;
    TLIBCSzHashSetValue(ppVolumePaths, name, volumePath);
    return true;
}

// Copies the share's own path; false after logging when it does not fit.
bool CopySharePath(const TARN_SHARE_INFO &share, char *szOut, unsigned int size) {
    // snprintf returns the length the whole path needs: "/volume1/data" has 13 characters, so a
    // size of 13 is refused below and 14 passes. After a refusal szOut holds the cut text.
    const int length = std::snprintf(szOut, size, "%s", share.szPath);
    if (length < 0) {
        TARN_LOG(tarn::kLogError, "copy share path failed, share=%s, path=%s\n", share.szName,
                 share.szPath);
        return false;
    }
    if (static_cast<unsigned int>(length) >= size) {
        TARN_LOG(tarn::kLogError, "share path truncate, share=%s, path=%s\n", share.szName,
                 share.szPath);
        return false;
    }
    return true;
}

// Copies the path of the opened encrypted share; false after logging with the platform's code.
bool CopyEncryptedSharePath(const TARN_SHARE_INFO &share, char *szOut, unsigned int size) {
    // The platform call takes an int: without the cap a size such as 3000000000 could arrive as a
    // negative number.
    const int room = static_cast<int>(std::min<unsigned int>(size, INT_MAX));
    if (TLIBShareEncryptPathGet(share.szPath, szOut, room) < 0) {
        TARN_LOG(tarn::kLogError, "Failed to get encpath of share [%s] [0x%04X %s:%d]\n",
                 share.szName, TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine());
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Gives 1 when the profile covers the share, and 0 when it does not or when the check itself
// fails. A missing or empty limit_share means no limit. Otherwise both sides are upper-cased, so
// "photo" matches the entry "Photo" of "Music,Photo".
int TarnDarMatchShare(TLIBC_SZHASH *pProfile, const char *szShare) {
    if (pProfile == nullptr || IsEmpty(szShare)) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return 0;
    }
    const char *limit = TLIBCSzHashGetValue(pProfile, "limit_share");
    if (IsEmpty(limit))
        return 1;
    tarn::OwnedList shares(TLIBCSzListAlloc(kRoom));
    if (!shares) {
        TARN_LOG(tarn::kLogError, "malloc list failed\n");
        return 0;
    }
    if (TLIBCStrTok(limit, ",", shares.address()) < 0) {
        TARN_LOG(tarn::kLogError, "split share list value failed, value=%s", limit);
        return 0;
    }
    const std::string wanted = UpperCase(szShare);
    for (int i = 0; i < shares.get()->nCount; ++i) {
        if (UpperCase(TLIBCSzListGet(shares.get(), i)) == wanted)
            return 1;
    }
    return 0;
}

// Fills whichever of the two hashes the caller has allocated and returns the number of shares that
// count. A share that cannot be resolved is logged or passed over and only lowers that number; -1
// means the shares were not gone through at all.
int TarnDarInitPathHash(TLIBC_SZHASH **ppSharePaths, TLIBC_SZHASH **ppVolumePaths) {
    if (!IsGiven(ppSharePaths) && !IsGiven(ppVolumePaths)) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return -1;
    }
    tarn::OwnedList names(TLIBCSzListAlloc(kRoom));
    if (!names) {
        TARN_LOG(tarn::kLogError, "malloc list failed\n");
        return -1;
    }
    if (TARNShareEnum(names.address(), TARN_SHARE_ENUM_ALL) < 0) {
        TARN_LOG(tarn::kLogError, "enum share failed");
        return -1;
    }
    int count = 0;
    for (int i = 0; i < names.get()->nCount; ++i) {
        const char *name = TLIBCSzListGet(names.get(), i);
        if (IsEmpty(name)) {
            TARN_LOG(tarn::kLogError, "cannot get share name");
            continue;
        }
        if (EnterShare(name, ppSharePaths, ppVolumePaths))
            ++count;
    }
    return count;
}

int TarnDarGetSharePathHash(TLIBC_SZHASH **ppSharePaths) {
    return TarnDarInitPathHash(ppSharePaths, nullptr);
}

// Unlike TarnDarGetSharePathHash, which adds to a hash the caller already has, this allocates one
// and overwrites *ppVolumePaths without freeing what was there. The new hash is the caller's to
// free, even when filling it ends in -1.
int TarnDarGetVolumePathHash(TLIBC_SZHASH **ppVolumePaths) {
    if (ppVolumePaths == nullptr) {
        TARN_LOG(tarn::kLogError, "bad parameter\n");
        return -1;
    }
    *ppVolumePaths = TLIBCSzHashAlloc(kRoom);
    if (*ppVolumePaths == nullptr) {
        TARN_LOG(tarn::kLogError, "malloc hash failed\n");
        return -1;
    }
    return TarnDarInitPathHash(nullptr, ppVolumePaths);
}

// Expects a hash from path to name, as TarnDarGetSharePathHash fills it. The name returned comes
// out of that hash, so it should be used only while the hash lives. Null stands for a failure as
// well as for a path outside all the shares.
const char *TarnDarFindShareName(TLIBC_SZHASH *pSharePaths, const char *szPath) {
    if (pSharePaths == nullptr || IsEmpty(szPath)) {
        TARN_LOG(tarn::kLogError, "bad parameter");
        return nullptr;
    }
    tarn::OwnedList sharePaths(TLIBCSzListAlloc(kRoom));
    if (!sharePaths) {
        TARN_LOG(tarn::kLogError, "malloc list failed\n");
        return nullptr;
    }
    if (TLIBCSzHashEnumKey(pSharePaths, sharePaths.address()) < 0) {
        TARN_LOG(tarn::kLogError, "enum hash failed");
        return nullptr;
    }
    // The longest share path holding the path: a share inside another share's folder wins.
    const char *best = nullptr;
    // For "/share/data/music/a.mp3" both "/share/data" (11 characters) and "/share/data/music"
    // (17) hold the path, and the second replaces the first whatever order the hash lists them in.
    for (int i = 0; i < sharePaths.get()->nCount; ++i) {
        const char *sharePath = TLIBCSzListGet(sharePaths.get(), i);
        if (IsInside(szPath, sharePath) &&
            (best == nullptr || std::strlen(sharePath) > std::strlen(best)))
            best = sharePath;
    }
    return best == nullptr ? nullptr : TLIBCSzHashGetValue(pSharePaths, best);
}

int TarnDarGetShareRealPath(const char *szShare, char *szOut, unsigned int size) {
    if (IsEmpty(szShare) || szOut == nullptr || size == 0) {
        TARN_LOG(tarn::kLogError, "Bad parameter\n");
        return -1;
    }
    TARN_SHARE_INFO *share = nullptr;
    if (TARNShareGet(szShare, &share) < 0 || share == nullptr) {
        TARN_LOG(tarn::kLogError, "cannot get share info, share=%s\n", szShare);
        return -1;
    }
    // A flag instead of early returns, so that success and failure alike reach TARNShareFree. The
    // copying and the log lines still read the share, so it is freed after them.
    bool copied = false;
    int encrypted = 0;
    if (TLIBShareIsEncryptionGet(share, &encrypted) < 0) {
        TARN_LOG(tarn::kLogError, "Failed to get encryption status of share [%s] [0x%04X %s:%d]\n",
                 share->szName, TLIBCErrGet(), TLIBCErrorGetFile(), TLIBCErrorGetLine());
    } else {
        copied = encrypted ? CopyEncryptedSharePath(*share, szOut, size)
                           : CopySharePath(*share, szOut, size);
    }
    TARNShareFree(share);
    return copied ? 0 : -1;
}

}  // extern "C"
