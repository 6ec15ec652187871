#include <tarnreport/filetypes.h>

#include <memory>
#include <string>

#include <tarn/env.h>

#include "common/error_value.h"
#include "common/log.h"
#include "index/file_types.h"

namespace tarn::index {

namespace {

constexpr const char *kConfigFile = "/usr/tarn/etc/tarnreport.conf";
constexpr const char *kGlobalSection = "global";
constexpr int kConfigValueSize = 1024;
constexpr int kListHint = 512;

struct ListFree {
    void operator()(TLIBC_SZLIST *list) const { TLIBCSzListFree(list); }
};
using ListPtr = std::unique_ptr<TLIBC_SZLIST, ListFree>;

enum class LoadResult { kDone, kNoList, kNotStored };

// The hash call takes plain C strings, so the key must end in a NUL; the category keys do, being
// views of whole literals.
[[nodiscard]] bool SetEntry(TLIBC_SZHASH **hash, const char *extension, std::string_view key) {
    return TLIBCSzHashSetValue(hash, extension, key.data()) == 0;
}

[[nodiscard]] bool LoadBuiltinExtensions(TLIBC_SZHASH **hash) {
    for (const ExtensionEntry &entry : kBuiltinExtensions) {
        // The table's texts are literals, so data() is NUL-terminated.
        if (!SetEntry(hash, entry.extension.data(), KeyOfFileType(entry.type)))
            return false;
    }
    return true;
}

// Adds the extensions configured under the category's key. Items are taken as written, apart
// from the blanks around them; an empty item is skipped before trimming, so an item of blanks
// only becomes the empty extension.
[[nodiscard]] LoadResult LoadConfiguredExtensions(TLIBC_SZHASH **hash, const std::string &file,
                                                  FileType type) {
    const std::string_view key = KeyOfFileType(type);
    char value[kConfigValueSize];
    // A category without a readable setting is no error: its built-in extensions stand alone.
    if (TLIBCFileGetSectionValue(file.c_str(), kGlobalSection, key.data(), value, sizeof value) !=
        0) {
        return LoadResult::kDone;
    }
    ListPtr list(TLIBCSzListAlloc(kListHint));
    if (!list)
        return LoadResult::kNoList;
    // The tokenizer gets the address of the list pointer and may change it. Ownership therefore
    // leaves the smart pointer for the call, and the pointer that comes back is taken up again
    // before the result is checked, so a failure frees it too.
    TLIBC_SZLIST *items = list.release();
    const int pieces = TLIBCStrTok(value, ",", &items);
    list.reset(items);
    if (pieces < 0)
        return LoadResult::kDone;
    for (int i = 0; i < list->nCount; ++i) {
        const char *item = TLIBCSzListGet(list.get(), i);
        if (item == nullptr || *item == '\0')
            continue;
        // Trimming needs a writable text, so it works on a copy: " heic" is stored as "heic".
        std::string extension(item);
        if (!SetEntry(hash, TLIBCStrTrimSpace(extension.data(), 0), key)) {
            return LoadResult::kNotStored;
        }
    }
    return LoadResult::kDone;
}

}  // namespace

}  // namespace tarn::index

extern "C" int TarnDarInitFileTypeHash(TLIBC_SZHASH **ppHash) {
    const tarn::ErrorStep step("loading the file types");
    using namespace tarn::index;
    if (ppHash == nullptr || *ppHash == nullptr) {
        TARN_LOG(tarn::kLogError, "Bad parameter\n");
        return -1;
    }
    if (!LoadBuiltinExtensions(ppHash)) {
        TARN_LOG(tarn::kLogError, "set file type failed\n");
        return -1;
    }
    const std::string file = tarn::platform::ResolvePath(kConfigFile);
    for (FileType type : kOverridableFileTypes) {
        switch (LoadConfiguredExtensions(ppHash, file, type)) {
            case LoadResult::kDone:
                break;
            case LoadResult::kNoList:
                TARN_LOG(tarn::kLogError, "malloc list failed\n");
                return -1;
            case LoadResult::kNotStored:
                TARN_LOG(tarn::kLogError, "set file type failed\n");
                return -1;
        }
    }
    return 0;
}
