// Sorted runs in one scratch file: each run is appended at the file's end as it is written and
// read back in order, a piece at a time, when the runs are merged. The layout of a record is
// its writer's; the reader learns a record's size from a codec. A platform extension: the table
// layer's held-back puts (key and value of any length) and the library's duplicate candidates
// (16 bytes each) are kept in it.
//
// Not thread-safe. The file has no name (see scratch_file.h) and goes with Close.
#ifndef TARN_RUN_FILE_H
#define TARN_RUN_FILE_H

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <tarn/scratch_file.h>
#include <tarn/unique_fd.h>

namespace tarn::platform {

class RunFile {
  public:
    // The file goes into directory, made at the first Append; prefix names it for the moment
    // it has a name.
    RunFile(std::string directory, const char *prefix)
        : directory_(std::move(directory)), prefix_(prefix) {}

    // Writes the bytes at the end of the runs: 0, or the errno value (errno holds it too).
    [[nodiscard]] int Append(const char *bytes, std::size_t size) {
        if (!fd_.valid()) {
            fd_ = OpenScratchFile(directory_, prefix_);
            if (!fd_.valid())
                return errno;
        }
        std::uint64_t offset = end_;
        while (size > 0) {
            const ssize_t written = ::pwrite(fd_.get(), bytes, size, static_cast<off_t>(offset));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                if (written == 0)
                    errno = EIO;
                return errno;
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
            offset += static_cast<std::uint64_t>(written);
        }
        end_ = offset;
        return 0;
    }

    // Bytes of all runs: where the next one begins.
    std::uint64_t End() const { return end_; }

    // Forgets the bytes from offset on, of a run that failed: the next run writes over them.
    void CutTo(std::uint64_t offset) { end_ = offset; }

    // Reads length bytes at offset: 0, or the errno value (errno holds it too); EIO when the
    // file is shorter than its runs.
    [[nodiscard]] int ReadAt(std::uint64_t offset, std::size_t length, char *into) const {
        std::size_t done = 0;
        while (done < length) {
            const ssize_t read =
                ::pread(fd_.get(), into + done, length - done, static_cast<off_t>(offset + done));
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0) {
                if (read == 0)
                    errno = EIO;
                return errno;
            }
            done += static_cast<std::size_t>(read);
        }
        return 0;
    }

    // Drops every run and gives the space back to the file system; a refusal only keeps it
    // until the file closes.
    void Truncate() {
        end_ = 0;
        if (fd_.valid())
            (void)::ftruncate(fd_.get(), 0);
    }

    // Drops every run and closes the file; the next Append makes a new one.
    void Close() {
        end_ = 0;
        fd_.reset();
    }

  private:
    const std::string directory_;
    const char *const prefix_;
    UniqueFd fd_;
    std::uint64_t end_ = 0;
};

// Reads the records of one run, bytes [begin, end) of the file, in order. Codec tells a
// record's size: Codec::kHeaderBytes of a record are enough for Codec::RecordSize(at) to read
// it. The current record stays valid until the next Advance.
template <typename Codec>
class RunReader {
  public:
    // pieceBytes is what the reader reads at once: the memory the merge of many runs costs.
    RunReader(const RunFile &file, std::uint64_t begin, std::uint64_t end, std::size_t pieceBytes)
        : file_(&file), next_(begin), end_(end), pieceBytes_(pieceBytes) {}

    // Moves to the next record: false at the end of the run, or with result set (an errno
    // value) on failure.
    [[nodiscard]] bool Advance(int &result) {
        at_ += current_;
        current_ = 0;
        if (at_ == size_ && next_ == end_)
            return false;
        result = Have(Codec::kHeaderBytes);
        if (result != 0)
            return false;
        const std::size_t size = Codec::RecordSize(bytes_.data() + at_);
        result = Have(size);
        if (result != 0)
            return false;
        current_ = size;
        return true;
    }

    const char *Record() const { return bytes_.data() + at_; }

  private:
    // At least length bytes from the current record on in memory, or EIO if the run ends
    // before.
    [[nodiscard]] int Have(std::size_t length) {
        while (size_ - at_ < length) {
            if (next_ == end_)
                return EIO;
            std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                      bytes_.begin() + static_cast<std::ptrdiff_t>(size_), bytes_.begin());
            size_ -= at_;
            at_ = 0;
            if (bytes_.size() < std::max(length, pieceBytes_))
                bytes_.resize(std::max(length, pieceBytes_));
            const auto piece = static_cast<std::size_t>(
                std::min<std::uint64_t>(bytes_.size() - size_, end_ - next_));
            const int result = file_->ReadAt(next_, piece, bytes_.data() + size_);
            if (result != 0)
                return result;
            next_ += piece;
            size_ += piece;
        }
        return 0;
    }

    const RunFile *file_;
    std::uint64_t next_;  // the first byte of the run not read
    std::uint64_t end_;
    std::size_t pieceBytes_;
    std::vector<char> bytes_;
    std::size_t at_ = 0;       // where the current record starts in bytes_
    std::size_t current_ = 0;  // its size, 0 before the first
    std::size_t size_ = 0;     // bytes read into bytes_
};

}  // namespace tarn::platform

#endif
