// A load test of the scan database: N files fed through the collection functions, then both
// duplicate passes, the trim and the close, each size in a process of its own so that its peak
// memory is its own. Memory must stay bounded: the peak at the largest size is compared with
// the peak at the smallest.
//
//   load_bench [--files=N[,N...]] [--copies=K] [--folder-files=F] [--reclaim]
//
// Default sizes 1,000,000 and 10,000,000. Every file has K-1 namesakes of equal size elsewhere
// (default 2: half a million candidate pairs per million files), so that the duplicate passes
// rank and split real candidate sets; the files do not exist on disk, so the content hashes
// fail fast and the passes measure the tables, not the disk. The tables go to a scratch folder
// below $TMPDIR (default /tmp).
//
// The mapped table pages that a run leaves resident are clean page-cache pages: --reclaim asks
// the kernel to reclaim them every 50 ms (MADV_PAGEOUT), as memory pressure would, and prints
// what is left resident after each reclaim and what the run then costs.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <tarn/env.h>
#include <tarnreport/collection.h>
#include <tarnreport/duplicates.h>
#include <tarnreport/options.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Load {
    std::vector<uint64_t> sizes{1000000, 10000000};
    uint64_t copies = 2;
    uint64_t folderFiles = 20;
    bool reclaim = false;
};

// What one child reports to its parent through a pipe.
struct Figures {
    double collectSeconds = 0;
    double duplicateSeconds = 0;
    double closeSeconds = 0;
    double peakAnonMiB = 0;           // heap and other private memory
    double peakFileMiB = 0;           // mapped table pages, which the kernel may drop at will
    double peakFileReclaimedMiB = 0;  // with --reclaim: the mapped pages left after each reclaim
    bool failed = false;

    double TotalSeconds() const { return collectSeconds + duplicateSeconds + closeSeconds; }
};

// A field of /proc/self/status in MiB ("RssAnon", "RssFile").
double StatusMiB(const char *field) {
    std::FILE *status = std::fopen("/proc/self/status", "re");
    if (status == nullptr)
        return 0;
    char line[256];
    double value = 0;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':')
            value = std::atof(line + length + 1) / 1024.0;
    }
    std::fclose(status);
    return value;
}

// Asks the kernel to reclaim the resident pages of every mapped table file now, as memory
// pressure would: they are clean page-cache pages, so nothing is written and a later read
// faults them in again.
void ReclaimTablePages() {
    std::FILE *maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr)
        return;
    char line[4096];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        uintptr_t start = 0;
        uintptr_t end = 0;
        const char *path = std::strchr(line, '/');
        const std::size_t length = path != nullptr ? std::strcspn(path, "\n") : 0;
        if (length < 3 || std::strncmp(path + length - 3, ".db", 3) != 0 ||
            std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR, &start, &end) != 2) {
            continue;
        }
        // A refusal (an older kernel) leaves the pages where they are: the figures show it.
        static_cast<void>(::madvise(reinterpret_cast<void *>(start), end - start, MADV_PAGEOUT));
    }
    std::fclose(maps);
}

// Samples the resident memory, split by kind, every 50 ms while it lives; with reclaim, makes
// the kernel reclaim the mapped table pages after each sample.
class MemorySampler {
  public:
    MemorySampler(Figures &figures, bool reclaim)
        : figures_(figures), reclaim_(reclaim), thread_([this] {
              while (!done_.load()) {
                  Sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}
    ~MemorySampler() {
        done_.store(true);
        thread_.join();
        Sample();
    }

  private:
    void Sample() {
        figures_.peakAnonMiB = std::max(figures_.peakAnonMiB, StatusMiB("RssAnon"));
        figures_.peakFileMiB = std::max(figures_.peakFileMiB, StatusMiB("RssFile"));
        if (!reclaim_)
            return;
        ReclaimTablePages();
        figures_.peakFileReclaimedMiB =
            std::max(figures_.peakFileReclaimedMiB, StatusMiB("RssFile"));
    }

    Figures &figures_;
    const bool reclaim_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Feeds `files` files: shares of folders two levels deep, folderFiles files per folder. File
// number n is named and sized after n / copies, so its namesakes are spread over the tree.
class Feeder {
  public:
    Feeder(uint64_t files, const Load &load) : files_(files), load_(load) {}

    bool Run() {
        const uint64_t folders = (files_ + load_.folderFiles - 1) / load_.folderFiles;
        const uint64_t perShare = (folders + kShares - 1) / kShares;
        for (uint32_t share = 0; share < kShares && next_ < files_; ++share) {
            const uint32_t root = InsertFolder(Folder("/volume1/share", 0, true));
            NewShare(root, "share");
            ok_ = InsertFiles(root, root) && ok_;
            // Groups of 32 folders under one parent folder, each with its files.
            for (uint64_t done = 0; done < perShare && next_ < files_; done += kGroup) {
                const uint32_t parent = InsertFolder(Folder("/volume1/share/group", root, false));
                ok_ = InsertFiles(parent, root) && ok_;
                for (uint64_t i = 1; i < kGroup && next_ < files_; ++i) {
                    const uint32_t folder =
                        InsertFolder(Folder("/volume1/share/group/folder", parent, false));
                    ok_ = InsertFiles(folder, root) && ok_;
                    ok_ = CommitFolder(folder) == 0 && ok_;
                }
                ok_ = CommitFolder(parent) == 0 && ok_;
            }
            ok_ = CommitFolder(root) == 0 && ok_;
            ok_ = CommitShare() == 0 && ok_;
        }
        return ok_;
    }

  private:
    static constexpr uint32_t kShares = 4;
    static constexpr uint64_t kGroup = 32;

    static REP_FOLDER_INFO Folder(const char *path, uint32_t parent, bool root) {
        REP_FOLDER_INFO info{};
        info.szPath = path;
        info.szName = std::strrchr(path, '/') + 1;
        info.parentId = parent;
        info.blShareRoot = root ? 1 : 0;
        return info;
    }

    bool InsertFiles(uint32_t folder, uint32_t share) {
        bool ok = true;
        for (uint64_t i = 0; i < load_.folderFiles && next_ < files_; ++i, ++next_) {
            const uint64_t identity = Mix(next_ / load_.copies);
            char name[40];
            std::snprintf(name, sizeof name, "file_%010llu.dat",
                          static_cast<unsigned long long>(next_ / load_.copies));
            struct stat status {};
            status.st_size = static_cast<off_t>(identity % (64u << 20));
            status.st_uid = static_cast<uid_t>(1000 + identity % 4);
            status.st_mtim.tv_sec = 1400000000 + static_cast<time_t>(identity % 300000000);
            status.st_atim.tv_sec = status.st_mtim.tv_sec + static_cast<time_t>(identity % 9000);
            REP_FILE_INFO file{};
            file.szName = name;
            file.szExt = "dat";
            file.szType = "reportUI_file_type_other";
            file.pStat = &status;
            file.folderId = folder;
            file.shareId = share;
            ok = InsertFile(file) == 0 && ok;
        }
        return ok;
    }

    // A number's own pseudo-random value (the splitmix64 finalizer).
    static uint64_t Mix(uint64_t value) {
        value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
        value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
        return value ^ (value >> 31);
    }

    const uint64_t files_;
    const Load &load_;
    uint64_t next_ = 0;
    bool ok_ = true;
};

Figures RunOne(uint64_t files, const Load &load, const std::string &folder) {
    Figures figures;
    MemorySampler sampler(figures, load.reclaim);
    // The trace lines of the passes would weigh on the figures.
    tarn::platform::SetLogSink([](const std::string &, int, const std::string &) {});
    SetDupFinder(1);
    classifier = Classifier{0, 1};  // the profile defaults: name and size
    const auto start = Clock::now();
    if (DBInit(nullptr, 0x42, folder.c_str()) != 0) {
        figures.failed = true;
        return figures;
    }
    figures.failed = !Feeder(files, load).Run();
    const auto collected = Clock::now();
    TLIBC_SZHASH *profile = TLIBCSzHashAlloc(4);
    TLIBCSzHashSetValue(&profile, "duplicate_number", "5000");
    figures.failed = FindDuplicate(profile, 0) != 0 || figures.failed;
    figures.failed = FindDuplicate(profile, 1) != 0 || figures.failed;
    TrimFileDB();
    TLIBCSzHashFree(profile);
    const auto confirmed = Clock::now();
    figures.failed = DBClose() != 0 || figures.failed;
    const auto closed = Clock::now();
    figures.collectSeconds = Seconds(collected - start);
    figures.duplicateSeconds = Seconds(confirmed - collected);
    figures.closeSeconds = Seconds(closed - confirmed);
    return figures;
}

struct Measured {
    uint64_t files = 0;
    Figures figures;
    double peakMiB = 0;  // the child's peak resident set
};

void Print(const Measured &run) {
    const Figures &figures = run.figures;
    const double files = static_cast<double>(run.files);
    std::printf(
        "%llu files: collection %.1f s (%.0f files/s), duplicate passes and trim %.1f s, "
        "close %.1f s; %.0f files/s in all; peak RSS %.1f MiB, of it at most %.1f MiB "
        "private (heap and other anonymous memory) and %.1f MiB mapped files (table "
        "pages and libraries)\n",
        static_cast<unsigned long long>(run.files), figures.collectSeconds,
        files / figures.collectSeconds, figures.duplicateSeconds, figures.closeSeconds,
        files / figures.TotalSeconds(), run.peakMiB, figures.peakAnonMiB, figures.peakFileMiB);
    if (figures.peakFileReclaimedMiB > 0) {
        std::printf("  reclaimed every 50 ms: at most %.1f MiB of mapped files left resident\n",
                    figures.peakFileReclaimedMiB);
    }
}

// Runs one size in a child; its figures and its peak resident memory in MiB.
bool RunInChild(uint64_t files, const Load &load, Figures &figures, double &peakMiB) {
    const char *tmp = std::getenv("TMPDIR");
    std::string folder =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarn-load-bench-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr)
        return false;
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const Figures measured = RunOne(files, load, folder);  // sampled to its end
        const bool written = ::write(ends[1], &measured, sizeof measured) == sizeof measured;
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    const bool read = child > 0 && ::read(ends[0], &figures, sizeof figures) == sizeof figures;
    ::close(ends[0]);
    int status = 0;
    rusage usage{};
    const bool ended = child > 0 && ::wait4(child, &status, 0, &usage) == child &&
                       WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::filesystem::remove_all(folder);
    peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return read && ended;
}

std::vector<uint64_t> Sizes(const char *text) {
    std::vector<uint64_t> sizes;
    for (const char *p = text; *p != '\0';) {
        char *end = nullptr;
        sizes.push_back(std::strtoull(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (end == p && *p != '\0')
            break;
    }
    return sizes;
}

}  // namespace

int main(int argc, char **argv) {
    Load load;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0) {
            load.sizes = Sizes(argv[i] + 8);
        } else if (std::strncmp(argv[i], "--copies=", 9) == 0) {
            load.copies = std::max<uint64_t>(1, std::strtoull(argv[i] + 9, nullptr, 10));
        } else if (std::strncmp(argv[i], "--folder-files=", 15) == 0) {
            load.folderFiles = std::max<uint64_t>(1, std::strtoull(argv[i] + 15, nullptr, 10));
        } else if (std::strcmp(argv[i], "--reclaim") == 0) {
            load.reclaim = true;
        } else {
            std::fprintf(stderr,
                         "usage: %s [--files=N[,N...]] [--copies=K] [--folder-files=F] "
                         "[--reclaim]\n",
                         argv[0]);
            return 2;
        }
    }
    std::vector<Measured> runs;
    for (const uint64_t files : load.sizes) {
        Measured run;
        run.files = files;
        if (!RunInChild(files, load, run.figures, run.peakMiB) || run.figures.failed) {
            std::printf("%llu files: the run failed\n", static_cast<unsigned long long>(files));
            return 1;
        }
        Print(run);
        runs.push_back(run);
    }
    if (runs.size() > 1) {
        const Measured &first = runs.front();
        const Measured &last = runs.back();
        std::printf(
            "%llu / %llu files: peak memory %.2f, private %.2f, mapped table pages %.2f; "
            "time per file %.2f\n",
            static_cast<unsigned long long>(last.files),
            static_cast<unsigned long long>(first.files), last.peakMiB / first.peakMiB,
            last.figures.peakAnonMiB / first.figures.peakAnonMiB,
            last.figures.peakFileMiB / first.figures.peakFileMiB,
            (last.figures.TotalSeconds() / static_cast<double>(last.files)) /
                (first.figures.TotalSeconds() / static_cast<double>(first.files)));
    }
    return 0;
}
