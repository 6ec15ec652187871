// Shares: the records of the share file below the root, in the file's order. A section without
// a path is no share.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <tarn/env.h>
#include <tarn/services.h>
#include <tarn/share_registry.h>

#include "../core/c_buffer.h"
#include "../core/error.h"
#include "../core/text_trim.h"
#include "section_records.h"

namespace tarn::platform {

namespace {

constexpr const char *kSharesFile = "/etc/tarn/shares.conf";
constexpr const char *kPathKey = "path";
constexpr const char *kEncryptedKey = "encrypted";
constexpr const char *kOpenedPathKey = "opened_path";

// Only the exact word "yes" marks a share as encrypted; an absent key reads as "" and gives false.
// An absent opened_path likewise becomes an empty openedPath.
ShareRegistration ShareOf(const SectionRecord &record) {
    ShareRegistration share;
    share.name = record.name;
    share.path = record.Get(kPathKey);
    share.encrypted = record.Get(kEncryptedKey) == "yes";
    share.openedPath = record.Get(kOpenedPathKey);
    return share;
}

// Every registered share; none when the file does not exist. false when it cannot be read.
[[nodiscard]] bool ReadShares(std::vector<ShareRegistration> &shares) {
    std::vector<SectionRecord> records;
    shares.clear();
    // The recorded code tells the two failures apart, so it must be read before any other call can
    // record another. A missing file counts as success with the list already cleared.
    if (!ReadSectionRecords(SharesFilePath(), records))
        return TLIBCErrGet() == TLIBC_ERR_NOT_FOUND;
    for (const SectionRecord &record : records) {
        if (!record.Get(kPathKey).empty())
            shares.push_back(ShareOf(record));
    }
    return true;
}

// The share that satisfies the predicate; nullopt with the code recorded (NOT_FOUND when none).
template <typename Predicate>
std::optional<ShareRegistration> FindShare(Predicate &&matches) {
    std::vector<ShareRegistration> shares;
    if (!ReadShares(shares))
        return std::nullopt;
    // The share is moved out of a vector that ends with this call, and the first match in file
    // order wins.
    for (ShareRegistration &share : shares) {
        if (matches(share))
            return std::move(share);
    }
    // Callers return only -1 or nullopt, so this code is how they tell "no such share" from a
    // failed read.
    static_cast<void>(TLIBC_FAIL(TLIBC_ERR_NOT_FOUND));
    return std::nullopt;
}

// Compares by content and letter case. szName must not be null; the exported functions check that
// before calling.
std::optional<ShareRegistration> FindShareNamed(const char *szName) {
    return FindShare([&](const ShareRegistration &share) { return share.name == szName; });
}

// A path is handed out whole or not at all: a cut path would name another folder.
int CopyPath(const std::string &path, char *szOut, int size) {
    // The terminating null needs room as well: "/volume1/a" has 10 characters, so size 10 is
    // refused and 11 is enough.
    if (path.size() >= static_cast<size_t>(size)) {
        szOut[0] = '\0';
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    }
    CopyToBuffer(path, szOut, size);
    return 0;
}

// Each value is written as one line of the share file, so a line break inside it would start a
// line of its own. Surrounding blanks are refused too, but empty text passes, which lets a share
// have no opened path.
bool IsSingleLineText(std::string_view text) {
    return text.find_first_of("\r\n") == std::string_view::npos && TrimSpace(text) == text;
}

// The name becomes a "[name]" section header, so brackets inside it would clash with the header's
// own.
bool IsValidShareName(std::string_view name) {
    return !name.empty() && IsSingleLineText(name) && name.find_first_of("/[]") == name.npos;
}

bool IsValidSharePath(std::string_view path) {
    return !path.empty() && path.front() == '/' && IsSingleLineText(path);
}

// Allocates with malloc because TARNShareFree releases the copy with free. The extra byte carries
// the terminating null; a failed allocation returns null and records no code, which is left to the
// caller.
char *CopyText(const std::string &text) {
    char *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// A text hash freed at the end of its scope.
struct HashFreer {
    void operator()(TLIBC_SZHASH *hash) const { TLIBCSzHashFree(hash); }
};

}  // namespace

std::string SharesFilePath() {
    return ResolvePath(kSharesFile);
}

// Checks every text before touching the disk, so a refused share changes nothing. An existing
// section is addressed by the share's name, which makes the name the key of a registration.
bool RegisterShare(const ShareRegistration &share) {
    if (!IsValidShareName(share.name) || !IsValidSharePath(share.path) ||
        !IsSingleLineText(share.openedPath)) {
        TLIBC_FAIL(TLIBC_ERR_PARAM);
        return false;
    }
    const std::string file = SharesFilePath();
    std::error_code error;
    // The error_code overload reports a failure without throwing; whether the registration
    // succeeded is decided by the section write at the end.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), error);
    std::unique_ptr<TLIBC_SZHASH, HashFreer> hash(TLIBCSzHashAlloc(8));
    if (!hash) {
        TLIBC_FAIL(TLIBC_ERR_NOMEM);
        return false;
    }
    TLIBC_SZHASH *values = hash.get();
    // The chain stops at the first value that fails, and then nothing is written. "yes" has to
    // match the word ShareOf compares with.
    const bool filled =
        TLIBCSzHashSetValue(&values, kPathKey, share.path.c_str()) == 0 &&
        TLIBCSzHashSetValue(&values, kEncryptedKey, share.encrypted ? "yes" : "no") == 0 &&
        TLIBCSzHashSetValue(&values, kOpenedPathKey, share.openedPath.c_str()) == 0;
    return filled &&
           TLIBCFileSetSection(file.c_str(), share.name.c_str(), values, "\t%s = %s\n") == 0;
}

// The view need not end in a null, so it is copied to a string before its text goes to the C
// function.
bool UnregisterShare(std::string_view name) {
    const std::string file = SharesFilePath();
    return TLIBCFileRemoveSection(file.c_str(), std::string(name).c_str()) == 0;
}

}  // namespace tarn::platform

using tarn::platform::CopyPath;
using tarn::platform::FindShare;
using tarn::platform::FindShareNamed;
using tarn::platform::ShareRegistration;

extern "C" {

int TARNSharePathGet(const char *szShare, char *szOut, int size) {
    if (szShare == nullptr || *szShare == '\0' || szOut == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        // Cleared before the lookup, so that an unknown share leaves an empty string and not the
        // buffer's earlier content.
        szOut[0] = '\0';
        const auto share = FindShareNamed(szShare);
        return share ? CopyPath(share->path, szOut, size) : -1;
    });
}

// Returns the number of names appended, 0 when the share file does not exist. Names added before a
// failing one are not taken back, so after -1 the list can hold part of the shares.
int TARNShareEnum(TLIBC_SZLIST **ppList, int) {
    if (ppList == nullptr || *ppList == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        std::vector<ShareRegistration> shares;
        if (!tarn::platform::ReadShares(shares))
            return -1;
        for (const ShareRegistration &share : shares) {
            if (TLIBCSzListAdd(ppList, share.name.c_str()) < 0)
                return -1;
        }
        return static_cast<int>(shares.size());
    });
}

// On success the caller owns the record and releases it with TARNShareFree. On failure *ppShare is
// not written.
int TARNShareGet(const char *szShare, TARN_SHARE_INFO **ppShare) {
    if (szShare == nullptr || *szShare == '\0' || ppShare == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const auto share = FindShareNamed(szShare);
        if (!share)
            return -1;
        // Zeroed memory keeps the cleanup below simple: whichever copy failed is null, and free
        // ignores null.
        auto *record = static_cast<TARN_SHARE_INFO *>(std::calloc(1, sizeof(TARN_SHARE_INFO)));
        if (record == nullptr)
            return TLIBC_FAIL(TLIBC_ERR_NOMEM);
        record->szName = tarn::platform::CopyText(share->name);
        record->szPath = tarn::platform::CopyText(share->path);
        record->blEncrypted = share->encrypted ? 1 : 0;
        if (record->szName == nullptr || record->szPath == nullptr) {
            TARNShareFree(record);
            return TLIBC_FAIL(TLIBC_ERR_NOMEM);
        }
        *ppShare = record;
        return 0;
    });
}

void TARNShareFree(TARN_SHARE_INFO *pShare) {
    if (pShare == nullptr)
        return;
    std::free(pShare->szName);
    std::free(pShare->szPath);
    std::free(pShare);
}

int TLIBShareIsEncryptionGet(const TARN_SHARE_INFO *pShare, int *pblEncrypted) {
    if (pShare == nullptr || pblEncrypted == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    *pblEncrypted = pShare->blEncrypted;
    return 0;
}

// Maps an encrypted share's registered path to its opened path. A share that is not encrypted, or
// has no opened path, gives NOT_FOUND just like an unknown path.
int TLIBShareEncryptPathGet(const char *szSharePath, char *szOut, int size) {
    if (szSharePath == nullptr || *szSharePath == '\0' || szOut == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        szOut[0] = '\0';
        const std::string wanted = tarn::platform::WithoutTrailingSlashes(szSharePath);
        // Both sides lose their trailing slashes, so "/volume1/a/" finds the share registered at
        // "/volume1/a". The match is on the whole path: a folder inside the share does not find
        // it.
        const auto share = FindShare([&](const ShareRegistration &candidate) {
            return candidate.encrypted && !candidate.openedPath.empty() &&
                   tarn::platform::WithoutTrailingSlashes(candidate.path) == wanted;
        });
        return share ? CopyPath(share->openedPath, szOut, size) : -1;
    });
}

}  // extern "C"
