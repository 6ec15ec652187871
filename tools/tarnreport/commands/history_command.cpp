// tarnreport history sample | show: the used and free space of each share volume over time,
// and the days left until each volume is full.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <tarn/services.h>
#include <tarn/share_registry.h>
#include <tarnreport/history.h>
#include <tarnreport/shares.h>

#include "base/complaint.h"
#include "base/exit_status.h"
#include "base/failure_cause.h"
#include "commands/command.h"
#include "commands/option_checks.h"
#include "common/name_escape.h"
#include "model/volume_history.h"
#include "run/run_log.h"
#include "text/byte_text.h"
#include "text/json_text.h"

namespace tarn::tool {

namespace {

// Samples are kept under the profile "global", the history every profile shares.
constexpr const char *kHistoryProfile = "global";
constexpr int kPathRoom = 4096;

struct HistoryOptions {
    bool json = false;
    size_t samples = 10;
};

struct Volume {
    std::string name;  // as the history keeps it: the platform's id ("volume_1"), else its path
    std::string path;
};

// The mount point of the file system that holds path: the highest folder above it on the same
// device; path itself when it cannot be looked at.
std::string MountPointOf(const std::string &path) {
    struct stat status;
    if (::stat(path.c_str(), &status) != 0)
        return path;
    std::string mount = path;
    while (mount.size() > 1) {
        const size_t slash = mount.rfind('/');
        const std::string parent = slash == 0 ? "/" : mount.substr(0, slash);
        struct stat above;
        if (::stat(parent.c_str(), &above) != 0 || above.st_dev != status.st_dev)
            break;
        mount = parent;
    }
    return mount;
}

std::string VolumeName(const std::string &path) {
    char id[kLongestVolumeName + 1] = "";
    if (TarnDarVolumeGetId(path.c_str(), id, sizeof id) == 0 && id[0] != '\0')
        return id;
    return path;
}

// Each volume that holds a share, once, in the order of the shares. A share on a file system
// that is no volume of the platform's (a plain Linux machine, a container) counts with the
// file system it lies on. False when the shares cannot be read.
bool ShareVolumes(std::vector<Volume> &volumes) {
    std::unique_ptr<TLIBC_SZLIST, decltype(&TLIBCSzListFree)> list(TLIBCSzListAlloc(64),
                                                                   TLIBCSzListFree);
    TLIBC_SZLIST *handle = list.release();
    const int listed = handle != nullptr ? TARNShareEnum(&handle, TARN_SHARE_ENUM_ALL) : -1;
    list.reset(handle);
    for (int i = 0; listed >= 0 && i < list->nCount; ++i) {
        char path[kPathRoom] = "";
        char volume[kPathRoom] = "";
        if (TARNSharePathGet(TLIBCSzListGet(list.get(), i), path, sizeof path) != 0)
            continue;
        const std::string holder = TARNShareVolPathGet(path, volume, sizeof volume) == 0
                                       ? std::string(volume)
                                       : MountPointOf(path);
        const std::string name = VolumeName(holder);
        bool known = false;
        for (const Volume &seen : volumes)
            known = known || seen.name == name;
        if (!known)
            volumes.push_back({name, holder});
    }
    return listed >= 0;
}

// "volume_1 (/share/VOL1)", or the path alone when it names the volume.
std::string VolumeTitle(const std::string &name, const std::string &path) {
    return path.empty() || path == name ? EscapeName(name)
                                        : EscapeName(name) + " (" + EscapeName(path) + ")";
}

struct Usage {
    uint64_t used = 0;
    uint64_t free = 0;  // what an unprivileged user can still write, as df shows it
    std::string percent;
};

bool ReadUsage(const std::string &volume, Usage &usage) {
    struct statvfs status;
    if (::statvfs(volume.c_str(), &status) != 0)
        return false;
    usage.used = (status.f_blocks - status.f_bfree) * status.f_frsize;
    usage.free = status.f_bavail * status.f_frsize;
    const uint64_t whole = usage.used + usage.free;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%.1f",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(usage.used) / whole);
    usage.percent = percent;
    return true;
}

int Sample() {
    std::vector<Volume> volumes;
    if (!ShareVolumes(volumes)) {
        Complain("cannot read the shares in %s\n", tarn::platform::SharesFilePath().c_str());
        return kExitFailed;
    }
    const std::string now = std::to_string(static_cast<long long>(std::time(nullptr)));
    FILE *out = UserOutput();
    int sampled = 0;
    int status = kExitComplete;
    for (const Volume &volume : volumes) {
        Usage usage;
        if (volume.name.size() > kLongestVolumeName) {
            Complain(
                "volume %s: a path of more than %zu bytes "
                "cannot name a volume in the history\n",
                EscapeName(volume.path).c_str(), kLongestVolumeName);
            status = kExitFailed;
            continue;
        }
        if (!ReadUsage(volume.path, usage)) {
            Complain("volume %s: %s\n", EscapeName(volume.path).c_str(), std::strerror(errno));
            status = kExitFailed;
            continue;
        }
        if (TarnDarDBVolumeUsageInsert(
                kHistoryProfile, volume.name.c_str(), std::to_string(usage.used).c_str(),
                std::to_string(usage.free).c_str(), usage.percent.c_str(), now.c_str()) != 0) {
            Complain("storing the sample failed: %s\n", LibraryCause().c_str());
            return kExitFailed;
        }
        ++sampled;
        std::fprintf(out, "%s: %s used, %s free (%s%%)\n",
                     VolumeTitle(volume.name, volume.path).c_str(), HumanBytes(usage.used).c_str(),
                     HumanBytes(usage.free).c_str(), usage.percent.c_str());
    }
    if (sampled != 0 && TarnDarDBVolumeUsageRotate() != 0) {
        Complain("trimming the history failed: %s\n", LibraryCause().c_str());
        return kExitFailed;
    }
    return std::fflush(out) == 0 ? status : kExitFailed;
}

std::string SampleTime(int64_t seconds) {
    const std::string text = std::to_string(static_cast<long long>(seconds));
    char shown[64] = "";
    return TarnDarTimeConvert(text.c_str(), shown, sizeof shown) == 0 ? shown : text;
}

// Whether the newest sample uses more than any older one: the volume grew, if too slowly for
// the forecast, which counts only growth of at least a byte a second.
bool GrewAtAll(const StoredVolume &volume) {
    const uint64_t newest = volume.samples.front().used;
    return std::any_of(volume.samples.begin(), volume.samples.end(),
                       [newest](const StoredSample &older) { return older.used < newest; });
}

// What the forecast means. Without one, no older sample shows growth of a byte a second: the
// volume is not filling up.
std::string ForecastText(const StoredVolume &volume) {
    if (volume.nameCut) {
        return "no forecast: its name in the history is longer than the " +
               std::to_string(kLongestVolumeName) + " bytes a volume record holds";
    }
    if (volume.daysUntilFull) {
        const int32_t days = *volume.daysUntilFull;
        return days == 0 ? "full within a day" : "full in about " + Counted(days, "day", "days");
    }
    if (volume.samples.size() < 2)
        return "one sample, no forecast yet";
    return GrewAtAll(volume) ? "not filling up: it grows by less than a byte a second"
                             : "not filling up: its usage has not grown";
}

// The path of each volume that holds a share now, by the name the history keeps.
std::string CurrentPath(const std::vector<Volume> &volumes, const StoredVolume &stored) {
    if (stored.nameCut)
        return "";
    for (const Volume &volume : volumes) {
        if (volume.name == stored.name)
            return volume.path;
    }
    return "";
}

void PrintHistory(const std::vector<StoredVolume> &history, const std::vector<Volume> &current,
                  size_t shown, FILE *out) {
    if (history.empty())
        std::fprintf(out, "no samples yet ('tarnreport history sample' takes one)\n");
    for (const StoredVolume &volume : history) {
        const std::string title = volume.nameCut
                                      ? EscapeName(volume.name) + "..."
                                      : VolumeTitle(volume.name, CurrentPath(current, volume));
        std::fprintf(out, "%s: %s\n", title.c_str(), ForecastText(volume).c_str());
        const size_t count = volume.samples.size();
        for (size_t i = 0; i < count && (shown == 0 || i < shown); ++i) {
            const StoredSample &sample = volume.samples[i];
            std::fprintf(out, "  %s  %s used  %s free  %s%%\n", SampleTime(sample.time).c_str(),
                         HumanBytes(sample.used).c_str(), HumanBytes(sample.free).c_str(),
                         EscapeName(sample.percent).c_str());
        }
        if (shown != 0 && count > shown) {
            std::fprintf(out, "  (%s not shown; --samples 0 shows all)\n",
                         Counted(count - shown, "older sample", "older samples").c_str());
        }
    }
}

void PrintHistoryJson(const std::vector<StoredVolume> &history, const std::vector<Volume> &current,
                      FILE *out) {
    JsonWriter json;
    json.BeginObject().BeginArray("volumes");
    for (const StoredVolume &volume : history) {
        json.BeginObject().Text("volume", volume.name).Bool("name_cut", volume.nameCut);
        const std::string path = CurrentPath(current, volume);
        if (!path.empty())
            json.Text("path", path);
        else
            json.Null("path");
        if (volume.daysUntilFull)
            json.Signed("days_until_full", *volume.daysUntilFull);
        else
            json.Null("days_until_full");
        json.BeginArray("samples");
        for (const StoredSample &sample : volume.samples) {
            json.BeginObject()
                .Signed("time", sample.time)
                .Number("used_bytes", sample.used)
                .Number("free_bytes", sample.free)
                .Text("percent", sample.percent)
                .EndObject();
        }
        json.EndArray().EndObject();
    }
    json.EndArray().EndObject();
    std::fprintf(out, "%s\n", json.str().c_str());
}

int Show(const HistoryOptions &options) {
    std::vector<StoredVolume> history;
    if (!ReadStoredVolumes(history)) {
        Complain("reading the history failed: %s\n", LibraryCause().c_str());
        return kExitFailed;
    }
    FILE *out = UserOutput();
    std::vector<Volume> current;  // only names the volumes: the history is read all the same
    ShareVolumes(current);
    if (options.json)
        PrintHistoryJson(history, current, out);
    else
        PrintHistory(history, current, options.samples, out);
    return std::fflush(out) == 0 ? kExitComplete : kExitFailed;
}

}  // namespace

CommandRun DefineHistoryCommand(CLI::App &command) {
    auto options = std::make_shared<HistoryOptions>();
    command.footer(
        "Keeps the used and free space of the volumes that hold shares over time (the newest\n"
        "1000 sample times) and forecasts the days until each volume is full. A volume is\n"
        "named by the platform's id (volume_1); a share on no volume of the platform's counts\n"
        "with the file system it lies on, named by its mount point.");
    command.require_subcommand(1);
    CLI::App *sample =
        command.add_subcommand("sample", "store the used and free space of each share volume now");
    CLI::App *show =
        command.add_subcommand("show", "print each volume's samples, newest first, and forecast");
    show->add_flag("--json", options->json, "print the whole history as JSON");
    show->add_option("--samples", options->samples, "samples shown of each volume; 0 for all")
        ->type_name("N")
        ->check(CountBetween(0, 1000000))
        ->capture_default_str();
    return [options, sample, show](const ToolContext &) {
        if (sample->parsed())
            return Sample();
        return show->parsed() ? Show(*options) : static_cast<int>(kExitUsage);
    };
}

}  // namespace tarn::tool
