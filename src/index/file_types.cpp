/*
 * Translates between file type numbers and their category keys, and holds the built-in table of
 * extensions with their types. KeyOfFileType indexes the key array; FileTypeOfKey goes the other
 * way through a small slot table computed at compile time, then confirms the candidate with a
 * comparison by words. Both shortcuts hold only for keys of a certain shape, so static assertions
 * check the keys, the slots and the extension table, and a bad edit stops the build.
 */
#include "index/file_types.h"

#include <cstdint>
#include <cstring>

namespace tarn::index {

namespace {

// Indexed by FileType value.
constexpr std::array<std::string_view, kFileTypeCount> kCategoryKeys = {
    "reportUI_file_type_other", "reportUI_file_type_exe",      "reportUI_file_type_image",
    "reportUI_file_type_video", "reportUI_file_type_document", "reportUI_file_type_audio",
    "reportUI_file_type_web",   "reportUI_file_type_iso",      "reportUI_file_type_zip",
};

constexpr std::string_view kCategoryPrefix = "reportUI_file_type_";

// Besides the prefix, each key needs two more characters, because SlotOf reads the second letter
// of the name behind it.
constexpr bool AllKeysAfterThePrefix() {
    for (const std::string_view key : kCategoryKeys) {
        if (key.size() < kCategoryPrefix.size() + 2 ||
            key.substr(0, kCategoryPrefix.size()) != kCategoryPrefix)
            return false;
    }
    return true;
}

static_assert(AllKeysAfterThePrefix(), "a category key lacks the common prefix");

// Every file's key is looked up, in no order a branch could learn: one table place per name
// after the prefix, found by its second letter plus its length, which differ for the nine.
constexpr std::size_t kSlotCount = 16;

// For "zip" the second letter is 105 and the length 3, and 108 % 16 gives slot 12; "video" has the
// same second letter but length 5, and gets slot 14. The name must have at least two characters.
constexpr std::size_t SlotOf(std::string_view name) {
    return (static_cast<unsigned char>(name[1]) + name.size()) % kSlotCount;
}

// Unused slots hold -1, since the zero that the array starts with is itself a valid type.
constexpr std::array<int, kSlotCount> TypeOfSlot() {
    std::array<int, kSlotCount> types{};
    for (int &type : types)
        type = -1;
    // Two names with the same slot would not be noticed here: the later type overwrites the
    // earlier one.
    for (int type = 0; type < kFileTypeCount; ++type)
        types[SlotOf(kCategoryKeys[type].substr(kCategoryPrefix.size()))] = type;
    return types;
}

constexpr std::array<int, kSlotCount> kTypeOfSlot = TypeOfSlot();

// Looks each type up again in the finished table, so a type that was overwritten by a later one is
// found. A new category whose name collides needs another slot formula or slot count.
constexpr bool EveryTypeHasItsSlot() {
    for (int type = 0; type < kFileTypeCount; ++type) {
        if (kTypeOfSlot[SlotOf(kCategoryKeys[type].substr(kCategoryPrefix.size()))] != type)
            return false;
    }
    return true;
}

static_assert(EveryTypeHasItsSlot(), "two category names share a slot");

// Every key is longer than one word pair and no longer than two, so two pairs of words, one
// from each end, cover it: a fixed number of loads in place of a call of memcmp.
constexpr std::size_t kPairBytes = 2 * sizeof(uint64_t);
constexpr std::size_t kLongestKey = 2 * kPairBytes;

// SameKey depends on both bounds: below 16 bytes its tail offset would wrap around, and above 32
// the bytes between the two pairs would go uncompared.
constexpr bool AllKeysWithinTwoPairs() {
    for (const std::string_view key : kCategoryKeys) {
        if (key.size() < kPairBytes || key.size() > kLongestKey)
            return false;
    }
    return true;
}

static_assert(AllKeysWithinTwoPairs(), "a category key does not fit the word comparison");

// Copying the bytes allows any alignment, which a cast pointer would not. Byte order does not
// matter, as the words are only tested for equality.
uint64_t WordAt(std::string_view text, std::size_t offset) {
    uint64_t word;
    std::memcpy(&word, text.data() + offset, sizeof word);
    return word;
}

// Whether two texts of kPairBytes to kLongestKey bytes are equal.
bool SameKey(std::string_view key, std::string_view text) {
    // This check must come first, because the offsets below are taken from the key and would read
    // past the end of a shorter text.
    if (key.size() != text.size())
        return false;
    // The two pairs may overlap. A key of 22 bytes has its tail at 6, so the pairs cover bytes 0
    // to 15 and 6 to 21.
    const std::size_t tail = key.size() - kPairBytes;
    // Each XOR is zero only for equal words, and the ORs gather any difference, so a single test
    // decides without a branch for each word.
    const uint64_t difference =
        (WordAt(key, 0) ^ WordAt(text, 0)) | (WordAt(key, 8) ^ WordAt(text, 8)) |
        (WordAt(key, tail) ^ WordAt(text, tail)) | (WordAt(key, tail + 8) ^ WordAt(text, tail + 8));
    return difference == 0;
}

}  // namespace

// An added or removed extension also changes the element count of the array and the size of its
// category in the assertion below. Too few entries would leave empty ones at the end, which
// AllInStoredForm rejects.
constexpr std::array<ExtensionEntry, kBuiltinExtensionCount> kBuiltinExtensions = {{
    {"other", FILE_TYPE_OTHER},     {"exe", FILE_TYPE_EXE},       {"jpg", FILE_TYPE_IMAGE},
    {"jpeg", FILE_TYPE_IMAGE},      {"jpe", FILE_TYPE_IMAGE},     {"bmp", FILE_TYPE_IMAGE},
    {"png", FILE_TYPE_IMAGE},       {"gif", FILE_TYPE_IMAGE},     {"ico", FILE_TYPE_IMAGE},
    {"tif", FILE_TYPE_IMAGE},       {"tiff", FILE_TYPE_IMAGE},    {"psd", FILE_TYPE_IMAGE},
    {"ufo", FILE_TYPE_IMAGE},       {"arw", FILE_TYPE_IMAGE},     {"srf", FILE_TYPE_IMAGE},
    {"sr2", FILE_TYPE_IMAGE},       {"dcr", FILE_TYPE_IMAGE},     {"k25", FILE_TYPE_IMAGE},
    {"kdc", FILE_TYPE_IMAGE},       {"cr2", FILE_TYPE_IMAGE},     {"crw", FILE_TYPE_IMAGE},
    {"nef", FILE_TYPE_IMAGE},       {"mrw", FILE_TYPE_IMAGE},     {"ptx", FILE_TYPE_IMAGE},
    {"pef", FILE_TYPE_IMAGE},       {"raf", FILE_TYPE_IMAGE},     {"3fr", FILE_TYPE_IMAGE},
    {"erf", FILE_TYPE_IMAGE},       {"mef", FILE_TYPE_IMAGE},     {"mos", FILE_TYPE_IMAGE},
    {"orf", FILE_TYPE_IMAGE},       {"rw2", FILE_TYPE_IMAGE},     {"dng", FILE_TYPE_IMAGE},
    {"x3f", FILE_TYPE_IMAGE},       {"raw", FILE_TYPE_IMAGE},     {"mpg", FILE_TYPE_VIDEO},
    {"mpeg", FILE_TYPE_VIDEO},      {"avi", FILE_TYPE_VIDEO},     {"asf", FILE_TYPE_VIDEO},
    {"wmv", FILE_TYPE_VIDEO},       {"mov", FILE_TYPE_VIDEO},     {"flv", FILE_TYPE_VIDEO},
    {"f4v", FILE_TYPE_VIDEO},       {"dat", FILE_TYPE_VIDEO},     {"rm", FILE_TYPE_VIDEO},
    {"rmvb", FILE_TYPE_VIDEO},      {"mp4", FILE_TYPE_VIDEO},     {"divx", FILE_TYPE_VIDEO},
    {"xvid", FILE_TYPE_VIDEO},      {"vob", FILE_TYPE_VIDEO},     {"mkv", FILE_TYPE_VIDEO},
    {"ts", FILE_TYPE_VIDEO},        {"m2ts", FILE_TYPE_VIDEO},    {"m2t", FILE_TYPE_VIDEO},
    {"mts", FILE_TYPE_VIDEO},       {"m4v", FILE_TYPE_VIDEO},     {"3gp", FILE_TYPE_VIDEO},
    {"3g2", FILE_TYPE_VIDEO},       {"qt", FILE_TYPE_VIDEO},      {"swf", FILE_TYPE_VIDEO},
    {"dvr-ms", FILE_TYPE_VIDEO},    {"vdr", FILE_TYPE_VIDEO},     {"ifo", FILE_TYPE_VIDEO},
    {"srt", FILE_TYPE_VIDEO},       {"ass", FILE_TYPE_VIDEO},     {"ssa", FILE_TYPE_VIDEO},
    {"smi", FILE_TYPE_VIDEO},       {"psb", FILE_TYPE_VIDEO},     {"trp", FILE_TYPE_VIDEO},
    {"tp", FILE_TYPE_VIDEO},        {"docx", FILE_TYPE_DOCUMENT}, {"wri", FILE_TYPE_DOCUMENT},
    {"rtf", FILE_TYPE_DOCUMENT},    {"xla", FILE_TYPE_DOCUMENT},  {"xlb", FILE_TYPE_DOCUMENT},
    {"xlc", FILE_TYPE_DOCUMENT},    {"xld", FILE_TYPE_DOCUMENT},  {"xlk", FILE_TYPE_DOCUMENT},
    {"xll", FILE_TYPE_DOCUMENT},    {"xlm", FILE_TYPE_DOCUMENT},  {"xlt", FILE_TYPE_DOCUMENT},
    {"xlv", FILE_TYPE_DOCUMENT},    {"xlw", FILE_TYPE_DOCUMENT},  {"xlsx", FILE_TYPE_DOCUMENT},
    {"xlsm", FILE_TYPE_DOCUMENT},   {"xlsb", FILE_TYPE_DOCUMENT}, {"xltm", FILE_TYPE_DOCUMENT},
    {"xlam", FILE_TYPE_DOCUMENT},   {"pptx", FILE_TYPE_DOCUMENT}, {"pps", FILE_TYPE_DOCUMENT},
    {"ppsx", FILE_TYPE_DOCUMENT},   {"pdf", FILE_TYPE_DOCUMENT},  {"txt", FILE_TYPE_DOCUMENT},
    {"mp3", FILE_TYPE_AUDIO},       {"mp1", FILE_TYPE_AUDIO},     {"mp2", FILE_TYPE_AUDIO},
    {"mpa", FILE_TYPE_AUDIO},       {"wma", FILE_TYPE_AUDIO},     {"wav", FILE_TYPE_AUDIO},
    {"ogg", FILE_TYPE_AUDIO},       {"m4a", FILE_TYPE_AUDIO},     {"aac", FILE_TYPE_AUDIO},
    {"ac3", FILE_TYPE_AUDIO},       {"ram", FILE_TYPE_AUDIO},     {"ra", FILE_TYPE_AUDIO},
    {"m4p", FILE_TYPE_AUDIO},       {"flac", FILE_TYPE_AUDIO},    {"aiff", FILE_TYPE_AUDIO},
    {"aif", FILE_TYPE_AUDIO},       {"pcm", FILE_TYPE_AUDIO},     {"m4b", FILE_TYPE_AUDIO},
    {"ape", FILE_TYPE_AUDIO},       {"dsf", FILE_TYPE_AUDIO},     {"dff", FILE_TYPE_AUDIO},
    {"m3u", FILE_TYPE_AUDIO},       {"wpl", FILE_TYPE_AUDIO},     {"pls", FILE_TYPE_AUDIO},
    {"html", FILE_TYPE_WEB},        {"htm", FILE_TYPE_WEB},       {"css", FILE_TYPE_WEB},
    {"actproj", FILE_TYPE_WEB},     {"ad", FILE_TYPE_WEB},        {"akp", FILE_TYPE_WEB},
    {"applescript", FILE_TYPE_WEB}, {"as", FILE_TYPE_WEB},        {"asax", FILE_TYPE_WEB},
    {"asc", FILE_TYPE_WEB},         {"ascx", FILE_TYPE_WEB},      {"asm", FILE_TYPE_WEB},
    {"asmx", FILE_TYPE_WEB},        {"asp", FILE_TYPE_WEB},       {"aspx", FILE_TYPE_WEB},
    {"asr", FILE_TYPE_WEB},         {"c", FILE_TYPE_WEB},         {"cc", FILE_TYPE_WEB},
    {"php", FILE_TYPE_WEB},         {"jsx", FILE_TYPE_WEB},       {"xml", FILE_TYPE_WEB},
    {"xhtml", FILE_TYPE_WEB},       {"mhtml", FILE_TYPE_WEB},     {"cpp", FILE_TYPE_WEB},
    {"cs", FILE_TYPE_WEB},          {"cxx", FILE_TYPE_WEB},       {"bin", FILE_TYPE_ISO},
    {"img", FILE_TYPE_ISO},         {"mds", FILE_TYPE_ISO},       {"nrg", FILE_TYPE_ISO},
    {"daa", FILE_TYPE_ISO},         {"iso", FILE_TYPE_ISO},       {"7z", FILE_TYPE_ZIP},
    {"bz2", FILE_TYPE_ZIP},         {"gz", FILE_TYPE_ZIP},        {"zip", FILE_TYPE_ZIP},
    {"tgz", FILE_TYPE_ZIP},         {"tbz", FILE_TYPE_ZIP},       {"rar", FILE_TYPE_ZIP},
    {"tar", FILE_TYPE_ZIP},
}};

namespace {

// The empty text is refused first, as front() must not be called on it. Only the letters A to Z
// are refused after that, so "7z" and "dvr-ms" pass.
constexpr bool IsStoredForm(std::string_view extension) {
    if (extension.empty() || extension.front() == '.')
        return false;
    for (char c : extension) {
        if (c >= 'A' && c <= 'Z')
            return false;
    }
    return true;
}

constexpr bool AllInStoredForm() {
    for (const ExtensionEntry &entry : kBuiltinExtensions) {
        if (!IsStoredForm(entry.extension))
            return false;
    }
    return true;
}

// Compares each pair of entries, which costs nothing at run time. As upper case is ruled out
// separately, an exact comparison also catches spellings that differ only in case.
constexpr bool NoExtensionTwice() {
    for (std::size_t i = 0; i < kBuiltinExtensions.size(); ++i) {
        for (std::size_t j = i + 1; j < kBuiltinExtensions.size(); ++j) {
            if (kBuiltinExtensions[i].extension == kBuiltinExtensions[j].extension)
                return false;
        }
    }
    return true;
}

// Neighbours may share a type but never step back to a lower one, so the entries of a category lie
// together.
constexpr bool GroupedInTypeOrder() {
    for (std::size_t i = 1; i < kBuiltinExtensions.size(); ++i) {
        if (kBuiltinExtensions[i].type < kBuiltinExtensions[i - 1].type)
            return false;
    }
    return true;
}

constexpr std::size_t CountOfType(FileType type) {
    std::size_t count = 0;
    for (const ExtensionEntry &entry : kBuiltinExtensions) {
        if (entry.type == type)
            ++count;
    }
    return count;
}

// The sizes are given in the order of the type values, starting with type 0.
constexpr bool HasCategorySizes(const std::array<std::size_t, kFileTypeCount> &sizes) {
    for (int type = 0; type < kFileTypeCount; ++type) {
        if (CountOfType(static_cast<FileType>(type)) != sizes[type])
            return false;
    }
    return true;
}

static_assert(AllInStoredForm(), "built-in extensions are lower case without a leading dot");
static_assert(NoExtensionTwice(), "a built-in extension occurs twice");
static_assert(GroupedInTypeOrder(), "built-in extensions are grouped in FileType order");
// The check also fails when a category gains an extension or one moves to another type, so the
// counts, 157 in all, must follow each change of the table.
static_assert(HasCategorySizes({1, 1, 33, 35, 23, 24, 26, 6, 8}), "a category lost an extension");

}  // namespace

// Any text that is not exactly a category key yields FILE_TYPE_OTHER, so a caller cannot tell an
// unknown key from that of the type itself. The length limits come first because both SlotOf and
// SameKey rely on them.
FileType FileTypeOfKey(std::string_view key) {
    // The slot holds the only key the text can be; the whole text is compared with it.
    if (key.size() < kCategoryPrefix.size() + 2 || key.size() > kLongestKey)
        return FILE_TYPE_OTHER;
    // The prefix is skipped by length alone and not yet checked. A name "tar" leads to slot 4,
    // which is empty; "bio" leads to slot 12, that of "zip", and is turned down by the comparison.
    const int type = kTypeOfSlot[SlotOf(key.substr(kCategoryPrefix.size()))];
    if (type < 0 || !SameKey(kCategoryKeys[type], key))
        return FILE_TYPE_OTHER;
    return static_cast<FileType>(type);
}

// Takes a plain int so that a number outside the enumeration can be refused. The empty view
// returned then has a null data(), so a caller that passes data() on as a C string needs a valid
// type.
std::string_view KeyOfFileType(int type) {
    if (type < 0 || type >= kFileTypeCount)
        return {};
    return kCategoryKeys[type];
}

}  // namespace tarn::index
