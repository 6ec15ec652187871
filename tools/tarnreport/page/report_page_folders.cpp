/*
 * Lays the run's folders out in one flat order and turns each stretch of 512 into two compressed
 * script statements. The constructor fixes that order, and a folder's index in order_ is its
 * number; the rest of the class only reads it. Both chunk functions cut order_ at the same bounds,
 * so their folder lines describe the same folders in the same sequence. WriteFolderChunks makes
 * the data folder, then ForEachChunkFile builds the statements chunk by chunk and hands them to a
 * callback that writes them. PageFolders holds references and pointers into the report data and
 * the side table, so both must outlive it.
 */
#include "page/report_page_folders.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/name_escape.h"
#include "text/json_text.h"

namespace tarn::tool {

namespace {

// A folder's name below its parent, escaped as the terminal shows it; a share's root shows
// the share's name.
std::string NameOf(const FolderFigures &folder, const ReportData &data) {
    // A root is its own parent, so this test comes before the lookup, which would find the folder
    // itself and end in its full path.
    if (folder.parentId == folder.id)
        return EscapeShownName(folder.share);
    const auto parent = data.folders.find(folder.parentId);
    if (parent == data.folders.end())
        return EscapeShownName(folder.path);
    const std::string &above = parent->second.path;
    // One more character is skipped for the slash between the two, unless the parent's path
    // already ends in it: below "/data", "/data/a" skips 6 characters, and below "/", "/a" skips
    // 1; both give "a".
    const size_t skip = above.size() + (above.empty() || above.back() != '/' ? 1 : 0);
    if (folder.path.size() > skip && folder.path.compare(0, above.size(), above) == 0)
        return EscapeShownName(std::string_view(folder.path).substr(skip));
    return EscapeShownName(folder.path);
}

// Digits come out lowest first, so the buffer is filled from its end: 1000 is 27 * 36 + 28 and
// gives "rs". The largest 64-bit value takes 13 digits, which fit in 16, and the do-while lets 0
// come out as "0".
void Base36(uint64_t value, std::string &out) {
    char digits[16];
    size_t at = sizeof digits;
    do {
        digits[--at] = "0123456789abcdefghijklmnopqrstuvwxyz"[value % 36];
        value /= 36;
    } while (value != 0);
    out.append(digits + at, sizeof digits - at);
}

// The separator goes in front, so the first value of a line is written without Field and no line
// ends in a slash.
void Field(uint64_t value, std::string &out) {
    out += '/';
    Base36(value, out);
}

// zlib's level 5 writes the chunks of a million files about twice as fast as its default (6),
// for 2% more bytes.
constexpr int kCompressionLevel = 5;

// The allocated size the files chunk leaves out: the size in whole blocks of 4 KiB.
constexpr uint64_t kBlockBytes = 4096;

// The statement that hands the page one chunk file: call(n, "<base64 of the deflated text>").
std::string Statement(const char *call, size_t chunk, const std::string &text) {
    // size goes in as the buffer's capacity, here zlib's bound for the worst case, and comes back
    // as the bytes really written, to which packed is cut below.
    uLongf size = compressBound(text.size());
    std::string packed(size, '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                  reinterpret_cast<const Bytef *>(text.data()), text.size(),
                  kCompressionLevel) != Z_OK)
        packed.clear();  // only when out of memory, which the page then reports as a bad chunk
    packed.resize(packed.empty() ? 0 : size);
    return std::string(call) + "(" + std::to_string(chunk) + ",\"" + Base64(packed) + "\");\n";
}

}  // namespace

PageFolders::PageFolders(const ReportData &data, const FolderFileTableIndex &side)
    : data_(data), side_(side) {
    for (const ShareFigures &share : data.shares) {
        const auto root = data.folders.find(share.id);
        // A share whose root folder is not in the data gets neither a number nor an entry in
        // roots_.
        if (root == data.folders.end())
            continue;
        // The number is taken before the push into order_ below, so it is the index the root is
        // about to get.
        roots_.push_back({order_.size(), EscapeShownName(share.name), root->second.files,
                          root->second.bytes, side.SubtreeAllocated(share.id),
                          EscapeShownName(share.path)});
        order_.push_back(&root->second);
    }
    // The number the next folder's first child will get. With two roots it starts at 2; if the
    // first root has three children they become 2 to 4, and the second root's begin at 5.
    size_t firstChild = order_.size();
    // order_ is the queue and the result at once: the loop appends to the vector it walks, so the
    // size is read anew on each pass and the position is an index, which survives reallocation.
    for (size_t at = 0; at < order_.size(); ++at) {
        // Noted before this folder's children are counted, so it is the number of the first child
        // of the chunk's first folder.
        if (at % kFoldersPerChunk == 0)
            firstChild_.push_back(firstChild);
        for (const uint32_t child : order_[at]->children)
            order_.push_back(&data.folders.at(child));
        firstChild += order_[at]->children.size();
    }
}

size_t PageFolders::ChunkCount() const {
    // Rounds up: 512 folders make one chunk, 513 make two, and none make zero.
    return (order_.size() + kFoldersPerChunk - 1) / kFoldersPerChunk;
}

std::string PageFolders::FolderChunk(size_t chunk) const {
    std::string text;
    // The chunk must be below ChunkCount(), as the index is not checked. Later folders need no
    // such number: a reader adds up the child counts before them.
    Base36(firstChild_[chunk], text);
    const size_t end = std::min(order_.size(), (chunk + 1) * kFoldersPerChunk);
    for (size_t at = chunk * kFoldersPerChunk; at < end; ++at) {
        const FolderFigures &folder = *order_[at];
        text += '\n';
        text += NameOf(folder, data_);
        Field(folder.files, text);
        Field(folder.bytes, text);
        Field(side_.SubtreeAllocated(folder.id), text);
        Field(folder.children.size(), text);
    }
    return Statement("TARN_FOLDERS", chunk, text);
}

bool PageFolders::FileChunk(size_t chunk, std::string &statement, std::string &error) const {
    // Columns compress better than rows: names beside names, sizes beside sizes.
    std::string text, names, sizes, allocated, uids, mtimes;
    FolderFileFacts facts;
    const size_t end = std::min(order_.size(), (chunk + 1) * kFoldersPerChunk);
    size_t listed = 0;
    for (size_t at = chunk * kFoldersPerChunk; at < end; ++at) {
        const FolderFigures &folder = *order_[at];
        uint64_t childFiles = 0, childBytes = 0;
        for (const uint32_t id : folder.children) {
            const FolderFigures &child = data_.folders.at(id);
            childFiles += child.files;
            childBytes += child.bytes;
        }
        // The figures cover whole subtrees, so a folder's own files are what its children leave:
        // 10 files with children of 4 and 3 leave 3. The min keeps the unsigned difference at 0 if
        // the children add up to more.
        const uint64_t ownFiles = folder.files - std::min(folder.files, childFiles);
        if (ownFiles > 0) {
            // The side table is read just for folders with files of their own; a failed read gives
            // up the chunk and leaves statement untouched.
            if (!side_.Read(folder.id, facts)) {
                error = "the folder file table cannot be read again at folder " +
                        std::to_string(folder.id);
                return false;
            }
            const size_t shown = std::min(facts.largest.size(), kPageFilesPerFolder);
            Base36(ownFiles, text);
            Field(folder.bytes - std::min(folder.bytes, childBytes), text);
            Field(facts.ownAllocated, text);
            Field(shown, text);
            // listed counts through the whole chunk, not one folder, so each column is a single
            // list with separators between entries. The shown count in the folder's line tells how
            // many entries belong to it.
            for (size_t i = 0; i < shown; ++i, ++listed) {
                const FolderFile &file = facts.largest[i];
                const char *separator = listed == 0 ? "" : "/";
                names += separator;
                names += EscapeShownName(file.name);
                sizes += separator;
                Base36(file.size, sizes);
                allocated += separator;
                // A size of 5000 rounds up to 8192; if that is what is allocated, the cell stays
                // empty. Its separator is written all the same, which keeps the columns in step.
                if (file.allocated != (file.size + kBlockBytes - 1) / kBlockBytes * kBlockBytes)
                    Base36(file.allocated, allocated);
                uids += separator;
                Base36(file.uid, uids);
                mtimes += separator;
                if (file.mtime < 0)
                    mtimes += '-';
                // The sign is taken off in unsigned arithmetic, because negating the smallest
                // int64_t would overflow.
                Base36(file.mtime < 0 ? 0 - static_cast<uint64_t>(file.mtime)
                                      : static_cast<uint64_t>(file.mtime),
                       mtimes);
            }
        }
        // Written for folders without own files too, as a line is matched to its folder by
        // position alone.
        text += '\n';
    }
    for (const std::string *column : {&names, &sizes, &allocated, &uids, &mtimes}) {
        text += *column;
        text += '\n';
    }
    // Takes off the newline after the last column; the column loop has just added five, so text is
    // not empty here.
    text.pop_back();
    statement = Statement("TARN_FILES", chunk, text);
    return true;
}

std::string FolderChunkName(size_t chunk) {
    return "folders-" + std::to_string(chunk) + ".js";
}

std::string FileChunkName(size_t chunk) {
    return "files-" + std::to_string(chunk) + ".js";
}

bool ForEachChunkFile(const PageFolders &folders,
                      const std::function<bool(const std::string &, const std::string &)> &take,
                      std::string &error) {
    std::string files;
    for (size_t chunk = 0; chunk < folders.ChunkCount(); ++chunk) {
        // The order matters for error: a failed FileChunk sets it itself, while a take that
        // returns false has to have set it. Without folders, take is not called and the result is
        // true.
        if (!take(FolderChunkName(chunk), folders.FolderChunk(chunk)) ||
            !folders.FileChunk(chunk, files, error) || !take(FileChunkName(chunk), files))
            return false;
    }
    return true;
}

bool WriteFolderChunks(const PageFolders &folders, const std::string &folder, std::string &error) {
    // Only the data folder itself is made, never the run folder above it: an interrupted run
    // removes its folder while this thread may still write, and must not find it made again.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create " + folder + ": " + std::strerror(errno);
        return false;
    }
    return ForEachChunkFile(
        folders,
        [&folder, &error](const std::string &name, const std::string &text) {
            const std::string path = folder + "/" + name;
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
            // Closing flushes what is still buffered, so the test below also catches a disk that
            // fills up at the last moment.
            out.close();
            if (!out)
                error = "cannot write " + path + ": " + std::strerror(errno);
            return static_cast<bool>(out);
        },
        error);
}

}  // namespace tarn::tool
