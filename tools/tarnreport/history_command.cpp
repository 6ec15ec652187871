// tarnreport history sample|show: the used and free space of the shares' volumes over time,
// and the days until each is full.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include <tarn/services.h>
#include <tarnreport/history.h>
#include <tarnreport/shares.h>

#include "byte_text.h"
#include "command.h"
#include "exit_status.h"
#include "name_escape.h"
#include "profile_hash.h"
#include "run_log.h"

namespace tarn::tool {

namespace {

// The history belongs to no profile: it is stored and read under this one.
constexpr const char *kHistoryProfile = "global";

// The volume name a sample is stored under: its id ("volume_1") when the platform knows the
// volume, else the end of its path that the history's 31 bytes hold.
std::string VolumeName(const std::string &path) {
    // Room for 31 characters and the terminator, the same limit the path fallback below keeps to.
    char id[32] = "";
    if (TarnDarVolumeGetId(path.c_str(), id, sizeof id) == 0 && id[0] != '\0')
        return id;
    // The end is kept because it tells paths apart better than a common beginning: of a path of 40
    // characters the first 9 are dropped.
    return path.size() <= 31 ? path : path.substr(path.size() - 31);
}

// The mount point of the file system that holds path: the highest folder above it on the
// same device.
std::string MountPointOf(const std::string &path) {
    std::string mount = path;
    struct stat status;
    // A path that cannot be examined stands for itself.
    if (::stat(path.c_str(), &status) != 0)
        return path;
    while (mount.size() > 1) {
        const size_t slash = mount.rfind('/');
        const std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
        struct stat above;
        // The climb ends where the device changes. For /srv/data/photos with a file system mounted
        // at /srv/data, the step to /srv finds another device and /srv/data is the answer. If
        // nothing changes, it ends at "/", whose length of 1 stops the loop.
        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != status.st_dev)
            break;
        mount = parent;
    }
    return mount;
}

// Volume name -> volume path, for every volume that holds a share. A share on a file system
// that is no volume of the platform's (a plain Linux machine, a container) counts with the
// file system it lies on.
std::map<std::string, std::string> ShareVolumes() {
    std::map<std::string, std::string> volumes;
    TLIBC_SZLIST *shares = TLIBCSzListAlloc(512);
    if (shares != nullptr && TARNShareEnum(&shares, TARN_SHARE_ENUM_ALL) >= 0) {
        for (int i = 0; i < shares->nCount; ++i) {
            char path[4096] = "";
            char volume[256] = "";
            // A share whose path cannot be found is left out and does not stop the others.
            if (TARNSharePathGet(TLIBCSzListGet(shares, i), path, sizeof path) != 0)
                continue;
            const std::string holder =
                TARNShareVolPathGet(path, volume, sizeof volume) == 0 && volume[0] != '\0'
                    ? std::string(volume)
                    : MountPointOf(path);
            // emplace keeps the first entry of a name, so a volume with several shares is sampled
            // once.
            volumes.emplace(VolumeName(holder), holder);
        }
    }
    TLIBCSzListFree(shares);
    return volumes;
}

// Measures each volume, stores the sample and prints it, then rotates the history once. A volume
// that cannot be measured only turns the exit status to failed, while a failed insert ends the
// command at once, leaving the samples already stored in place.
int Sample() {
    // Taken once before the loop, so all volumes of one call carry the same time.
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    const auto volumes = ShareVolumes();
    if (volumes.empty()) {
        std::fprintf(stderr, "tarnreport history sample: no share lies on a known volume\n");
        return kExitFailed;
    }
    int status = kExitComplete;
    for (const auto &[name, path] : volumes) {
        struct statvfs space;
        if (::statvfs(path.c_str(), &space) != 0) {
            std::fprintf(stderr, "tarnreport history sample: %s: %s\n", EscapeName(path).c_str(),
                         std::strerror(errno));
            status = kExitFailed;
            continue;
        }
        // Used space counts every occupied block, but free space only what ordinary users may
        // fill, so the two can add up to less than the volume's size. With 1000 blocks, 300 free
        // and 250 of them available, that is 700 used and 250 free.
        const uint64_t used = (space.f_blocks - space.f_bfree) * space.f_frsize;
        const uint64_t free = space.f_bavail * space.f_frsize;
        // The share of used + free, rounded down: 700 * 100 / 950 gives 73. The test avoids a
        // division by zero on a file system that reports no blocks.
        const uint64_t percent = used + free == 0 ? 0 : used * 100 / (used + free);
        if (TarnDarDBVolumeUsageInsert(kHistoryProfile, name.c_str(), std::to_string(used).c_str(),
                                       std::to_string(free).c_str(),
                                       std::to_string(percent).c_str(), now.c_str()) != 0) {
            std::fprintf(stderr, "tarnreport history sample: %s\n", LastLoggedFailure().c_str());
            return kExitFailed;
        }
        std::fprintf(UserOutput(), "%-12s %12s used %12s free %3llu%%  %s\n", name.c_str(),
                     HumanBytes(used).c_str(), HumanBytes(free).c_str(),
                     static_cast<unsigned long long>(percent), EscapeName(path).c_str());
    }
    if (TarnDarDBVolumeUsageRotate() != 0) {
        std::fprintf(stderr, "tarnreport history sample: %s\n", LastLoggedFailure().c_str());
        return kExitFailed;
    }
    return status;
}

// Frees one list entry with its chain of samples; DARLLfree is given it as the callback for the
// list's data.
int ReleaseForecast(void *item) {
    auto *forecast = static_cast<VOLUME_FORECAST *>(item);
    for (VOLUME_SAMPLE *sample = forecast->samples; sample != nullptr;) {
        // Read before the sample is freed, as its next pointer is gone afterwards.
        VOLUME_SAMPLE *next = sample->next;
        std::free(sample);
        sample = next;
    }
    std::free(forecast);
    return 0;
}

// The callback DARLLadd asks for; it gives the same answer for any two items, so the volumes'
// contents have no say in their order.
int AppendLast(void *, void *) {
    return 0;
}

// Lists the shares' volumes first and then lets the history fill in samples and forecasts, so that
// a volume without samples still gets a line.
int Show() {
    constexpr int32_t kNoForecast = -2;  // a listed volume whose use did not grow
    DARLLNode *list = nullptr;
    for (const auto &[name, path] : ShareVolumes()) {
        // Zeroed memory matters here: samples starts as null, which is how a volume without
        // history is recognised below.
        auto *forecast = static_cast<VOLUME_FORECAST *>(std::calloc(1, sizeof(VOLUME_FORECAST)));
        if (forecast == nullptr)
            break;
        std::snprintf(forecast->name, sizeof forecast->name, "%s", name.c_str());
        // Set before the read so that a volume left without a forecast can be told from other
        // negative values.
        forecast->days = kNoForecast;
        DARLLadd(&list, forecast, AppendLast);
    }
    if (list == nullptr) {
        std::fprintf(stderr, "tarnreport history show: no share lies on a known volume\n");
        return kExitFailed;
    }
    const int read = TarnDarDBVolumeUsageSelect(kHistoryProfile, &list);
    FILE *out = UserOutput();
    // After a failed read nothing is printed, yet the list is still released below before the
    // error is reported.
    for (DARLLNode *node = list; read == 0 && node != nullptr; node = node->next) {
        const auto *forecast = static_cast<const VOLUME_FORECAST *>(node->data);
        const VOLUME_SAMPLE *newest = forecast->samples;
        size_t samples = 0;
        for (const VOLUME_SAMPLE *sample = newest; sample != nullptr; sample = sample->next)
            ++samples;
        // 40 gives "40 days until full", -2 gives "not growing", and any other negative value
        // marks an entry that did not come from the shares' volumes.
        std::string days = forecast->days >= 0 ? std::to_string(forecast->days) + " days until full"
                           : forecast->days == kNoForecast ? "not growing"
                                                           : "not a share's volume";
        if (newest == nullptr) {
            std::fprintf(out, "%-12s no samples yet (tarnreport history sample)\n", forecast->name);
            continue;
        }
        // The sizes are stored as decimal text and parsed for display; the percentage is printed
        // as stored.
        std::fprintf(out, "%-12s %12s used %12s free %3s%%  %zu samples, %s\n", forecast->name,
                     HumanBytes(std::strtoull(newest->sizeUse, nullptr, 10)).c_str(),
                     HumanBytes(std::strtoull(newest->sizeFree, nullptr, 10)).c_str(),
                     newest->percent, samples, days.c_str());
    }
    DARLLfree(&list, ReleaseForecast);
    if (read != 0) {
        std::fprintf(stderr, "tarnreport history show: %s\n", LastLoggedFailure().c_str());
        return kExitFailed;
    }
    return kExitComplete;
}

}  // namespace

// Declares the two subcommands and returns the function that runs the chosen one. The captured
// pointers belong to command, which must therefore outlive the returned function.
CommandRun DefineHistoryCommand(CLI::App &command) {
    command.description("The used and free space of the volumes that hold shares, over time.");
    // Exactly one subcommand is required, so parsing already rejects a bare "history"; the usage
    // status at the end is only a fallback.
    command.require_subcommand(1);
    CLI::App *sample = command.add_subcommand(
        "sample", "store the used and free space of each share's volume now (keeps 1000 times)");
    CLI::App *show = command.add_subcommand("show", "each volume's latest sample and forecast");
    return [sample, show](const ToolContext &) {
        if (sample->parsed())
            return Sample();
        if (show->parsed())
            return Show();
        return static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
