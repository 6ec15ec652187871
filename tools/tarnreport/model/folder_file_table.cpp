/*
 * The writer keeps a stack of open folders, gathers totals and a bounded heap of files in the top
 * one, and on Close adds the folder's subtree total to its parent and appends its record. Records
 * have no length or index, so finding the next one means reading through the current one. The
 * readers share that pass: one keeps all facts in memory, the other keeps offsets and leaves its
 * file open to read single records later. Write and ReadRecord must agree on the order and width
 * of the fields.
 */
#include "model/folder_file_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn::tool {

namespace {

constexpr char kMagic[] = "tarnreport folder files 1\n";

// The order of a folder's largest files: by size, then by name.
bool Larger(uint64_t size, std::string_view name, const FolderFile &than) {
    return size != than.size ? size > than.size : name < than.name;
}

bool Larger(const FolderFile &a, const FolderFile &b) {
    return Larger(a.size, a.name, b);
}

template <typename T>
void Put(std::string &out, T value) {
    using U = std::make_unsigned_t<T>;
    // Shifting the unsigned form gives the same bytes on any host and for negative times: a
    // uint16_t of 300 is written as 0x2C, 0x01.
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        out += static_cast<char>(bits & 0xFF);
        bits = static_cast<U>(bits >> 8);
    }
}

// Reads the table's records from its file; false on a short or inconsistent record.
class Reader {
  public:
    explicit Reader(FILE *file) : file_(file) {}

    template <typename T>
    bool Get(T &value) {
        unsigned char bytes[sizeof(T)];
        if (std::fread(bytes, 1, sizeof bytes, file_) != sizeof bytes)
            return false;
        // Puts the bytes back lowest first: 0x2C, 0x01 gives 0x2C + (0x01 << 8) = 300. On a short
        // read value is left as it was.
        std::make_unsigned_t<T> bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<std::make_unsigned_t<T>>(
                static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i));
        value = static_cast<T>(bits);
        return true;
    }
    bool Text(size_t length, std::string &text) {
        text.resize(length);
        return std::fread(text.data(), 1, length, file_) == length;
    }
    bool SkipMagic() {
        // The array's closing zero byte is left out, as fputs does not write it either.
        char magic[sizeof kMagic - 1];
        return std::fread(magic, 1, sizeof magic, file_) == sizeof magic &&
               std::memcmp(magic, kMagic, sizeof magic) == 0;
    }
    // True at the end of the file; a read error shows in ferror.
    bool AtEnd() {
        // The end shows only when a read is tried, so one byte is read and put back, which also
        // restores the position ftell reports.
        const int c = std::getc(file_);
        if (c == EOF)
            return true;
        std::ungetc(c, file_);
        return false;
    }

  private:
    FILE *file_;
};

// One record; with files false its largest files are skipped, not kept.
bool ReadRecord(Reader &in, uint32_t &id, FolderFileFacts &facts, bool files = true) {
    uint16_t count = 0;
    // The count is checked before the resize, so a damaged one cannot ask for more than
    // kLargestFilesPerFolder entries.
    if (!in.Get(id) || !in.Get(facts.subtreeAllocated) || !in.Get(facts.ownAllocated) ||
        !in.Get(count) || count > kLargestFilesPerFolder)
        return false;
    facts.largest.resize(count);
    std::string skipped;
    for (FolderFile &file : facts.largest) {
        uint16_t length = 0;
        // Names are read even when they are not wanted, since their length decides where the next
        // record starts; the one scratch string takes them in turn.
        if (!in.Get(file.size) || !in.Get(file.allocated) || !in.Get(file.uid) ||
            !in.Get(file.mtime) || !in.Get(length) || !in.Text(length, files ? file.name : skipped))
            return false;
    }
    if (!files)
        facts.largest.clear();
    return true;
}

using File = std::unique_ptr<FILE, int (*)(FILE *)>;

// The table's file past its first line; null with error set when it cannot be opened or is no
// table, and null with error empty when it is missing.
File OpenTable(const std::string &path, std::string &error) {
    error.clear();
    File file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        // A missing file leaves error empty, which the callers turn into success with an empty
        // table.
        if (errno != ENOENT)
            error = "cannot open " + path + ": " + std::strerror(errno);
        return file;
    }
    Reader in(file.get());
    if (!in.SkipMagic()) {
        error = std::ferror(file.get()) ? "cannot read " + path + ": " + std::strerror(errno)
                                        : path + " is not a folder file table";
        file.reset();
    }
    return file;
}

// Reads every record, handing each to take(id, facts, offset); false with error set.
template <typename Take>
bool ReadRecords(FILE *file, const std::string &path, bool files, std::string &error, Take take) {
    Reader in(file);
    while (!in.AtEnd()) {
        // Taken before the record is read, so it is the place a later seek must return to.
        const long offset = std::ftell(file);
        uint32_t id = 0;
        FolderFileFacts facts;
        if (!ReadRecord(in, id, facts, files)) {
            error = std::ferror(file) ? "cannot read " + path + ": " + std::strerror(errno)
                                      : path + " is damaged";
            return false;
        }
        take(id, std::move(facts), static_cast<uint64_t>(offset));
    }
    // AtEnd is also true after a read error, which must not pass for a complete table.
    if (std::ferror(file)) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

bool FolderFileTableWriter::Create(const std::string &path) {
    // The x makes creation fail when the file exists, so an earlier table is not overwritten.
    file_.reset(std::fopen(path.c_str(), "wbx"));
    if (!file_)
        return false;
    failed_ = std::fputs(kMagic, file_.get()) < 0;
    return !failed_;
}

void FolderFileTableWriter::Open(uint32_t folderId) {
    open_.push_back({folderId, {}});
}

void FolderFileTableWriter::Add(std::string_view name, uint64_t size, uint64_t allocated,
                                uint32_t uid, int64_t mtime) {
    if (open_.empty())
        return;
    FolderFileFacts &facts = open_.back().facts;
    // Counted before the size test, so the totals include files that are not kept in the list.
    facts.ownAllocated += allocated;
    facts.subtreeAllocated += allocated;
    std::vector<FolderFile> &largest = facts.largest;
    if (largest.size() == kLargestFilesPerFolder) {
        // With the heap full, the front is the smallest kept file; one that does not rank above it
        // cannot be among the largest. If the front has 500 bytes, a file of 400 ends here.
        if (!Larger(size, name, largest.front()))
            return;
        // pop_heap moves the smallest to the back, where the new file replaces it; push_heap below
        // restores the heap.
        std::pop_heap(largest.begin(), largest.end(),
                      [](const auto &a, const auto &b) { return Larger(a, b); });
        largest.back() = {std::string(name), size, allocated, uid, mtime};
    } else {
        largest.push_back({std::string(name), size, allocated, uid, mtime});
    }
    std::push_heap(largest.begin(), largest.end(),
                   [](const auto &a, const auto &b) { return Larger(a, b); });
}

void FolderFileTableWriter::Close() {
    if (open_.empty())
        return;
    OpenFolder folder = std::move(open_.back());
    open_.pop_back();
    // Children close before their parent, so its total is complete when its own turn comes: 8192
    // of its own and a child's 4096 give 12288.
    if (!open_.empty())
        open_.back().facts.subtreeAllocated += folder.facts.subtreeAllocated;
    std::sort_heap(folder.facts.largest.begin(), folder.facts.largest.end(),
                   [](const auto &a, const auto &b) { return Larger(a, b); });
    Write(folder);
}

void FolderFileTableWriter::Write(const OpenFolder &folder) {
    // After one failed write nothing more is appended, as a record behind a partial one could not
    // be found by reading in order.
    if (!file_ || failed_)
        return;
    std::string record;
    Put(record, folder.id);
    Put(record, folder.facts.subtreeAllocated);
    Put(record, folder.facts.ownAllocated);
    Put(record, static_cast<uint16_t>(folder.facts.largest.size()));
    for (const FolderFile &file : folder.facts.largest) {
        Put(record, file.size);
        Put(record, file.allocated);
        Put(record, file.uid);
        Put(record, file.mtime);
        // The length field has 16 bits, so a longer name is cut to 65535 bytes and the length
        // still matches what follows.
        const size_t length = std::min<size_t>(file.name.size(), UINT16_MAX);
        Put(record, static_cast<uint16_t>(length));
        record.append(file.name, 0, length);
    }
    failed_ = std::fwrite(record.data(), 1, record.size(), file_.get()) != record.size();
    if (failed_)
        error_ = errno;
}

bool FolderFileTableWriter::Finish() {
    if (!file_)
        return false;
    // Buffered records may reach the disk only now. The error is saved because fclose can change
    // errno.
    const bool flushed = std::fflush(file_.get()) == 0;
    const int flushError = errno;
    // release gives up ownership first, so the pointer does not close the file a second time.
    const bool closed = std::fclose(file_.release()) == 0;
    if (failed_)
        errno = error_;
    else if (!flushed)
        errno = flushError;
    return flushed && closed && !failed_;
}

bool ReadFolderFileTable(const std::string &path,
                         std::unordered_map<uint32_t, FolderFileFacts> &table, std::string &error) {
    table.clear();
    const File file = OpenTable(path, error);
    if (!file)
        return error.empty();
    return ReadRecords(
        file.get(), path, true, error,
        [&table](uint32_t id, FolderFileFacts &&facts, uint64_t) { table[id] = std::move(facts); });
}

bool FolderFileTableIndex::Open(const std::string &path, std::string &error) {
    entries_.clear();
    file_ = OpenTable(path, error);
    if (!file_)
        return error.empty();
    // The file stays open after this pass, since Read seeks in it.
    return ReadRecords(file_.get(), path, false, error,
                       [this](uint32_t id, FolderFileFacts &&facts, uint64_t offset) {
                           entries_[id] = {offset, facts.subtreeAllocated};
                       });
}

uint64_t FolderFileTableIndex::SubtreeAllocated(uint32_t folderId) const {
    const auto found = entries_.find(folderId);
    return found == entries_.end() ? 0 : found->second.subtreeAllocated;
}

bool FolderFileTableIndex::Read(uint32_t folderId, FolderFileFacts &facts) const {
    facts = {};
    const auto found = entries_.find(folderId);
    // An index of a missing file has no entries, so it returns here before the null file_ is used.
    if (found == entries_.end())
        return true;
    uint32_t id = 0;
    Reader in(file_.get());
    // The id is compared to make sure that the offset still leads to this folder's record.
    // Although const, this moves the position of the shared file, so calls on one index must not
    // overlap.
    return std::fseek(file_.get(), static_cast<long>(found->second.offset), SEEK_SET) == 0 &&
           ReadRecord(in, id, facts) && id == folderId;
}

}  // namespace tarn::tool
