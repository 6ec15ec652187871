#include <tarnreport/run_manifest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include <tarn/tlibc.h>
#include <tarn/trusted_folders.h>

#include "workspace/content_checksum.h"

namespace tarn {

namespace {

using workspace::ContentChecksum;

constexpr const char *kHeader = "tarnreport manifest 1\n";
constexpr const char *kEndWord = "end ";
constexpr const char *kPartFile = ".MANIFEST.part";
constexpr std::size_t kHexDigits = 32;
// Far more than the lines of every file a run holds: a larger file is no manifest of ours.
constexpr off_t kLargestManifest = 64 * 1024;
// Files are read this many at a time: the largest table alone takes most of the time.
constexpr unsigned kMostReaders = 8;

// A descriptor closed with its owner.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// What reading one file of the run gave.
struct FileRead {
    int error = 0;  // errno of the open or a read; 0 when sum holds the file's checksum
    ContentChecksum sum;
};

FileRead ReadFile(int folder, const std::string &name) {
    FileRead read;
    const Descriptor fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (fd.get() < 0)
        read.error = errno;
    else if (::fstat(fd.get(), &status) != 0)
        read.error = errno;
    else if (!S_ISREG(status.st_mode))
        read.error = EINVAL;
    else if (!workspace::ChecksumOfFile(fd.get(), read.sum, read.error) && read.error == 0)
        read.error = EIO;
    return read;
}

// Reads the files of folder, several at a time, the largest first so that none is left alone
// at the end.
std::vector<FileRead> ReadFiles(int folder, const std::vector<std::string> &names,
                                const std::vector<uint64_t> &sizes) {
    std::vector<size_t> order(names.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&sizes](size_t a, size_t b) { return sizes[a] > sizes[b]; });
    std::vector<FileRead> reads(names.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t at; (at = next.fetch_add(1)) < order.size();)
            reads[order[at]] = ReadFile(folder, names[order[at]]);
    };
    const unsigned readers = static_cast<unsigned>(std::min<size_t>(
        std::clamp(std::thread::hardware_concurrency(), 1u, kMostReaders), names.size()));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < readers; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread &thread : threads)
        thread.join();
    return reads;
}

// The covered regular files of the folder now, by name, with their sizes.
bool CoveredFiles(int folder, std::vector<std::string> &names, std::vector<uint64_t> &sizes) {
    std::vector<std::string> all;
    if (!platform::ListFolderNames(folder, all))
        return false;
    std::sort(all.begin(), all.end());
    for (const std::string &name : all) {
        struct stat status {};
        if (!ManifestCovers(name) ||
            ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode))
            continue;
        names.push_back(name);
        sizes.push_back(static_cast<uint64_t>(status.st_size));
    }
    return true;
}

bool WriteAll(int fd, const std::string &text) {
    for (size_t done = 0; done < text.size();) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

// Writes text beside the manifest's name, syncs it and renames it into place. False with
// problem; the partial file is gone then.
bool PutManifest(int folder, const std::string &text, std::string &problem) {
    ::unlinkat(folder, kPartFile, 0);
    const Descriptor fd(
        platform::OpenTrustedFile(folder, kPartFile, O_WRONLY | O_CREAT, 0600, kPartFile, problem));
    if (fd.get() < 0)
        return false;
    const bool written = WriteAll(fd.get(), text) && ::fdatasync(fd.get()) == 0 &&
                         ::renameat(folder, kPartFile, folder, kRunManifestFile) == 0;
    if (!written) {
        problem = std::string("cannot write ") + kRunManifestFile + ": " + std::strerror(errno);
        ::unlinkat(folder, kPartFile, 0);
    }
    return written;
}

bool IsHex(const std::string &text) {
    return text.size() == kHexDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The files a manifest lists, by name; false when its text is not a whole manifest of ours.
bool ParseManifest(const std::string &text, std::map<std::string, ContentChecksum> &listed) {
    const std::string header = kHeader;
    if (text.compare(0, header.size(), header) != 0 || text.back() != '\n')
        return false;
    const size_t endLine = text.rfind(kEndWord);
    if (endLine == std::string::npos || (endLine > 0 && text[endLine - 1] != '\n') ||
        endLine < header.size())
        return false;
    const std::string end = text.substr(endLine + std::strlen(kEndWord));
    if (end != workspace::ChecksumOfText(std::string_view(text).substr(0, endLine)) + "\n")
        return false;
    std::istringstream lines(text.substr(header.size(), endLine - header.size()));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string hex;
        std::string size;
        std::string name;
        std::string rest;
        if (!(fields >> hex >> size >> name) || (fields >> rest) || !IsHex(hex) ||
            size.find_first_not_of("0123456789") != std::string::npos || size.size() > 19 ||
            !ManifestCovers(name) || listed.count(name) != 0)
            return false;
        listed[name] = {std::stoull(size), hex};
    }
    return true;
}

// Whether the run's RUN file says the run was finished with a manifest.
bool RunNamesManifest(const std::string &folder) {
    char value[64] = "";
    const std::string run = folder + "/RUN";
    return TLIBCFileGetKeyValue(run.c_str(), kRunManifestKey, value, sizeof value, 0) > 0 &&
           value[0] != '\0';
}

RunManifestCheck Damaged(const std::string &file) {
    RunManifestCheck check;
    check.state = RunManifestState::kDamaged;
    check.file = file;
    return check;
}

RunManifestCheck Unreadable(const std::string &problem) {
    RunManifestCheck check;
    check.state = RunManifestState::kUnreadable;
    check.problem = problem;
    return check;
}

// The manifest's text; an empty text when it is missing (missing set), and false with problem
// when it cannot be read. A link or a file of another kind, or one too large, reads as a text
// no manifest has.
bool ReadManifest(int folder, std::string &text, bool &missing, std::string &problem) {
    missing = false;
    const Descriptor fd(::openat(folder, kRunManifestFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            missing = true;
            return true;
        }
        if (errno == ELOOP)
            return true;
        problem = std::string("cannot open ") + kRunManifestFile + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size > kLargestManifest)
        return true;
    text.resize(static_cast<size_t>(status.st_size));
    const ssize_t got = ::pread(fd.get(), text.data(), text.size(), 0);
    if (got < 0) {
        problem = std::string("cannot read ") + kRunManifestFile + ": " + std::strerror(errno);
        return false;
    }
    text.resize(static_cast<size_t>(got));
    return true;
}

}  // namespace

bool ManifestCovers(const std::string &name) {
    const std::string table = ".db";
    const bool isTable = name.size() > table.size() && name[0] != '.' &&
                         name.compare(name.size() - table.size(), table.size(), table) == 0;
    return isTable || name == "INFO" || name == "RUN" || name == "folder_files.bin" ||
           name == "files.tsv.gz";
}

bool WriteRunManifest(int runFolder, std::string &problem) {
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    if (!CoveredFiles(runFolder, names, sizes)) {
        problem = std::string("cannot list the run folder: ") + std::strerror(errno);
        return false;
    }
    const std::vector<FileRead> reads = ReadFiles(runFolder, names, sizes);
    std::string text = kHeader;
    for (size_t i = 0; i < names.size(); ++i) {
        if (reads[i].error != 0) {
            problem = "cannot read " + names[i] + ": " + std::strerror(reads[i].error);
            return false;
        }
        text += reads[i].sum.hex + " " + std::to_string(reads[i].sum.size) + " " + names[i] + "\n";
    }
    text += kEndWord + workspace::ChecksumOfText(text) + "\n";
    return PutManifest(runFolder, text, problem);
}

RunManifestCheck CheckRunManifest(const std::string &folder) {
    const Descriptor run(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (run.get() < 0)
        return Unreadable("cannot open the run folder: " + std::string(std::strerror(errno)));
    std::string text;
    bool missing = false;
    std::string problem;
    if (!ReadManifest(run.get(), text, missing, problem))
        return Unreadable(problem);
    if (missing) {
        if (RunNamesManifest(folder))
            return Damaged(kRunManifestFile);
        RunManifestCheck check;
        check.state = RunManifestState::kUnverified;
        return check;
    }
    std::map<std::string, ContentChecksum> listed;
    if (!ParseManifest(text, listed))
        return Damaged(kRunManifestFile);
    std::vector<std::string> present;
    std::vector<uint64_t> presentSizes;
    if (!CoveredFiles(run.get(), present, presentSizes))
        return Unreadable("cannot list the run folder: " + std::string(std::strerror(errno)));
    // A covered file the manifest does not list was not there at the end of the run.
    for (const std::string &name : present) {
        if (listed.count(name) == 0)
            return Damaged(name);
    }
    std::vector<std::string> names;
    std::vector<uint64_t> sizes;
    for (const auto &[name, sum] : listed) {
        names.push_back(name);
        sizes.push_back(sum.size);
    }
    // A file of another size does not match, whatever its bytes: it is not read.
    for (size_t i = 0; i < names.size(); ++i) {
        struct stat status {};
        if (::fstatat(run.get(), names[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_size) != sizes[i])
            return Damaged(names[i]);
    }
    const std::vector<FileRead> reads = ReadFiles(run.get(), names, sizes);
    for (size_t i = 0; i < names.size(); ++i) {
        if (reads[i].error == ENOENT || reads[i].error == ELOOP || reads[i].error == EINVAL)
            return Damaged(names[i]);
        if (reads[i].error != 0)
            return Unreadable("cannot read " + names[i] + ": " + std::strerror(reads[i].error));
        if (!(reads[i].sum == listed[names[i]]))
            return Damaged(names[i]);
    }
    RunManifestCheck check;
    check.state = RunManifestState::kWhole;
    return check;
}

}  // namespace tarn
