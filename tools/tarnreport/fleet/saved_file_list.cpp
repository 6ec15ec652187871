/*
 * Rows collect in memory and go through zlib into a file beside the target, which takes the
 * target's name by a rename after it has closed without error. A null file_ marks a writer whose
 * file was dropped, finished or never opened; Add then ignores its row and Finish returns false.
 * Reading cuts the decompressed chunks into rows at line ends and hands them to a callback while
 * the file is still being read.
 */
#include "fleet/saved_file_list.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarn::tool {

namespace {

constexpr std::size_t kFlushBytes = 1u << 20;

}  // namespace

SavedFileListWriter::SavedFileListWriter(std::string path, uint64_t limitBytes)
    : path_(std::move(path)), partPath_(path_ + ".part"), limitBytes_(limitBytes) {
    file_ = gzopen(partPath_.c_str(), "wb6");
    if (file_ == nullptr)
        problem_ = partPath_ + " cannot be created";
}

SavedFileListWriter::~SavedFileListWriter() {
    // A file still open here was never finished, so its part is removed; after Finish or Drop
    // file_ is null.
    if (file_ != nullptr) {
        gzclose(static_cast<gzFile>(file_));
        ::unlink(partPath_.c_str());
    }
}

void SavedFileListWriter::Add(std::string_view fields) {
    if (file_ == nullptr)
        return;
    buffer_ += fields;
    buffer_ += '\n';
    if (buffer_.size() >= kFlushBytes)
        Flush();
}

void SavedFileListWriter::Flush() {
    gzFile file = static_cast<gzFile>(file_);
    if (!buffer_.empty() && gzwrite(file, buffer_.data(), static_cast<unsigned>(buffer_.size())) !=
                                static_cast<int>(buffer_.size())) {
        Drop(partPath_ + " cannot be written");
        return;
    }
    buffer_.clear();
    // gzoffset is the compressed position in the file, not the length of the rows added.
    if (static_cast<uint64_t>(gzoffset(file)) > limitBytes_)
        Drop("the complete file list would be larger than the run's own database");
}

void SavedFileListWriter::Drop(std::string problem) {
    gzclose(static_cast<gzFile>(file_));
    file_ = nullptr;
    ::unlink(partPath_.c_str());
    buffer_.clear();
    problem_ = std::move(problem);
}

bool SavedFileListWriter::Finish() {
    if (file_ == nullptr)
        return false;
    // These last rows can take the list over its limit, and Flush then drops it, hence the second
    // look at file_.
    Flush();
    if (file_ == nullptr)
        return false;
    // gzclose writes what zlib still holds, so a full disk may first show here; the rename has to
    // wait for its result.
    const int closed = gzclose(static_cast<gzFile>(file_));
    file_ = nullptr;
    if (closed != Z_OK || std::rename(partPath_.c_str(), path_.c_str()) != 0) {
        ::unlink(partPath_.c_str());
        problem_ = path_ + " cannot be written";
        return false;
    }
    return true;
}

std::string CompleteSavedRow(std::string_view fields) {
    // Every column's empty value, from the last of the first release's columns (atime) on.
    static const std::vector<std::string_view> kAddedDefaults = {"0", "", "0", "0", ""};
    constexpr std::size_t kFirstColumns = 7;
    std::string row(fields);
    const std::size_t columns =
        static_cast<std::size_t>(std::count(fields.begin(), fields.end(), '\t')) + 1;
    // A row of 9 columns starts at index 2 and gains "0", "0" and "", which makes 12; a row of 12
    // gains nothing.
    for (std::size_t column = std::max(columns, kFirstColumns);
         column < kFirstColumns + kAddedDefaults.size(); ++column)
        row.append("\t").append(kAddedDefaults[column - kFirstColumns]);
    return row;
}

bool ReadSavedFileList(const std::string &path,
                       const std::function<bool(std::string_view fields)> &row) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr)
        return false;
    std::string pending;
    char chunk[1 << 16];
    bool ok = true;
    while (ok) {
        const int got = gzread(file, chunk, sizeof chunk);
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        pending.append(chunk, static_cast<std::size_t>(got));
        std::size_t start = 0;
        // The view points into pending and ends with the call. A row split between two chunks
        // stays in pending until its line end arrives.
        for (std::size_t end; ok && (end = pending.find('\n', start)) != std::string::npos;
             start = end + 1)
            ok = row(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
    }
    // A list whose last row has no line end was cut short.
    const bool whole = gzclose(file) == Z_OK && pending.empty();
    // False also when row stopped the reading; rows handed out before a failure have already been
    // acted on by then.
    return ok && whole;
}

}  // namespace tarn::tool
