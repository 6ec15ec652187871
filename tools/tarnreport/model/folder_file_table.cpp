#include "model/folder_file_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn::tool {

namespace {

constexpr char kMagic[] = "tarnreport folder files 1\n";

bool Larger(const FolderFile &a, const FolderFile &b) {
    return a.size != b.size ? a.size > b.size : a.name < b.name;
}

template <typename T>
void Put(std::string &out, T value) {
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    for (size_t i = 0; i < sizeof(T); ++i) {
        out += static_cast<char>(bits & 0xFF);
        bits = static_cast<U>(bits >> 8);
    }
}

// Reads the table's records from a byte buffer; false on a short or inconsistent record.
class Reader {
  public:
    explicit Reader(const std::string &bytes) : bytes_(bytes) {}

    template <typename T>
    bool Get(T &value) {
        if (bytes_.size() - at_ < sizeof(T))
            return false;
        std::make_unsigned_t<T> bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits |= static_cast<std::make_unsigned_t<T>>(
                static_cast<std::make_unsigned_t<T>>(static_cast<unsigned char>(bytes_[at_ + i]))
                << (8 * i));
        at_ += sizeof(T);
        value = static_cast<T>(bits);
        return true;
    }
    bool Text(size_t length, std::string &text) {
        if (bytes_.size() - at_ < length)
            return false;
        text.assign(bytes_, at_, length);
        at_ += length;
        return true;
    }
    bool Skip(std::string_view prefix) {
        if (bytes_.compare(0, prefix.size(), prefix) != 0)
            return false;
        at_ = prefix.size();
        return true;
    }
    bool AtEnd() const { return at_ == bytes_.size(); }

  private:
    const std::string &bytes_;
    size_t at_ = 0;
};

bool ReadRecord(Reader &in, uint32_t &id, FolderFileFacts &facts) {
    uint16_t count = 0;
    if (!in.Get(id) || !in.Get(facts.subtreeAllocated) || !in.Get(facts.ownAllocated) ||
        !in.Get(count) || count > kLargestFilesPerFolder)
        return false;
    facts.largest.resize(count);
    for (FolderFile &file : facts.largest) {
        uint16_t length = 0;
        if (!in.Get(file.size) || !in.Get(file.allocated) || !in.Get(file.uid) ||
            !in.Get(file.mtime) || !in.Get(length) || !in.Text(length, file.name))
            return false;
    }
    return true;
}

}  // namespace

bool FolderFileTableWriter::Create(const std::string &path) {
    file_.reset(std::fopen(path.c_str(), "wbx"));
    if (!file_)
        return false;
    failed_ = std::fputs(kMagic, file_.get()) < 0;
    return !failed_;
}

void FolderFileTableWriter::Open(uint32_t folderId) {
    open_.push_back({folderId, {}});
}

void FolderFileTableWriter::Add(const FolderFile &file) {
    if (open_.empty())
        return;
    FolderFileFacts &facts = open_.back().facts;
    facts.ownAllocated += file.allocated;
    facts.subtreeAllocated += file.allocated;
    std::vector<FolderFile> &largest = facts.largest;
    if (largest.size() == kLargestFilesPerFolder && !Larger(file, largest.back()))
        return;
    largest.insert(std::upper_bound(largest.begin(), largest.end(), file, Larger), file);
    if (largest.size() > kLargestFilesPerFolder)
        largest.pop_back();
}

void FolderFileTableWriter::Close() {
    if (open_.empty())
        return;
    const OpenFolder folder = std::move(open_.back());
    open_.pop_back();
    if (!open_.empty())
        open_.back().facts.subtreeAllocated += folder.facts.subtreeAllocated;
    Write(folder);
}

void FolderFileTableWriter::Write(const OpenFolder &folder) {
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
    const bool flushed = std::fflush(file_.get()) == 0;
    const int flushError = errno;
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
    std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!file) {
        if (errno == ENOENT)
            return true;
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char buffer[1 << 16];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        bytes.append(buffer, got);
    if (std::ferror(file.get())) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    Reader in(bytes);
    if (!in.Skip(kMagic)) {
        error = path + " is not a folder file table";
        return false;
    }
    while (!in.AtEnd()) {
        uint32_t id = 0;
        FolderFileFacts facts;
        if (!ReadRecord(in, id, facts)) {
            error = path + " is damaged";
            return false;
        }
        table[id] = std::move(facts);
    }
    return true;
}

}  // namespace tarn::tool
