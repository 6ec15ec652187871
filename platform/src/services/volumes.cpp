// Volumes and the volume of a share.
#include <cstdlib>
#include <sstream>

#include <tarn/env.h>
#include <tarn/services.h>

#include "../core/c_buffer.h"
#include "../core/error.h"
#include "../core/file_replace.h"
#include "volume_list.h"

namespace tarn::platform {

namespace {

constexpr const char *kVolumesFile = "/etc/tarn/volumes.conf";
// The kernel's own table, never below the root: it is a fact of the running system.
constexpr const char *kMountTable = "/proc/self/mounts";

// A section without a location key arrives here as "" and counts as internal. Other spellings,
// "Internal" included, give nullopt, which makes VolumesOfRecords skip the section.
std::optional<int> LocationNamed(const std::string &name) {
    if (name.empty() || name == "internal")
        return TARN_VOLUME_LOCATION_INTERNAL;
    if (name == "external")
        return TARN_VOLUME_LOCATION_EXTERNAL;
    if (name == "remote")
        return TARN_VOLUME_LOCATION_REMOTE;
    if (name == "virtual")
        return TARN_VOLUME_LOCATION_VIRTUAL;
    return std::nullopt;
}

std::optional<int> VolumeNumber(const std::string &text) {
    // Nine digits reach at most 999999999, which fits a 32-bit int, so atoi cannot overflow. Signs
    // and blanks are refused here, and "0" by the test below.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != text.npos)
        return std::nullopt;
    const int number = std::atoi(text.c_str());
    return number > 0 ? std::optional<int>(number) : std::nullopt;
}

bool IsOctalDigit(char c) {
    return c >= '0' && c <= '7';
}

// A mount-table field with its octal escapes ("\040" for a space) decoded.
std::string Unescaped(const std::string &field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An escape needs three octal digits after the backslash; a shorter one is copied as it
        // stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size() && IsOctalDigit(field[i + 1]) &&
            IsOctalDigit(field[i + 2]) && IsOctalDigit(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                     (field[i + 3] - '0'));
            // Steps over the digits so that decoded text is not decoded again: "\134040" becomes a
            // backslash followed by "040", not a space.
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// rfind with position 0 tests only the start of the text. "/dev/sda1" passes, while "tmpfs" and
// "/dev/loop0" do not.
bool IsDataDevice(const std::string &source) {
    return source.rfind("/dev/", 0) == 0 && source.rfind("/dev/loop", 0) != 0 &&
           source.rfind("/dev/ram", 0) != 0;
}

bool IsSystemMountPoint(const std::string &mountPoint) {
    static const char *const kSystemTrees[] = {"/boot", "/dev", "/etc", "/proc", "/run",
                                               "/snap", "/sys", "/usr", "/var"};
    // The root is compared by itself because, as an entry in kSystemTrees, it would hold every
    // absolute path and leave no volume.
    if (mountPoint == "/")
        return true;
    for (const char *tree : kSystemTrees) {
        // Matches at a "/" boundary, so "/var/lib" is a system mount point but "/variable" is not.
        if (IsPathInFolder(mountPoint, tree))
            return true;
    }
    return false;
}

}  // namespace

std::vector<Volume> VolumesOfRecords(const std::vector<SectionRecord> &records) {
    std::vector<Volume> volumes;
    for (const SectionRecord &record : records) {
        const auto number = VolumeNumber(record.name);
        const auto location = LocationNamed(record.Get("location"));
        const std::string path = record.Get("path");
        if (!number || !location || path.empty() || path.front() != '/')
            continue;
        volumes.push_back(Volume{*number, *location, WithoutTrailingSlashes(path)});
    }
    return volumes;
}

std::vector<Volume> VolumesOfMountTable(std::string_view table) {
    std::vector<Volume> volumes;
    std::istringstream lines{std::string(table)};
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string source, mountPoint;
        // Splits at blanks before decoding: an escaped space must still be escaped here, or a
        // mount point with a space would break into two fields. Later fields are not read, and a
        // line with fewer than two is skipped.
        if (!(fields >> source >> mountPoint))
            continue;
        const std::string path = WithoutTrailingSlashes(Unescaped(mountPoint));
        if (!IsDataDevice(Unescaped(source)) || IsSystemMountPoint(path))
            continue;
        bool seen = false;
        for (const Volume &volume : volumes)
            seen = seen || volume.path == path;
        if (!seen) {
            // Counts only the volumes kept, so skipped lines leave no gaps. The number follows
            // table order and can therefore change when the mounts change.
            const int number = static_cast<int>(volumes.size()) + 1;
            volumes.push_back(Volume{number, TARN_VOLUME_LOCATION_INTERNAL, path});
        }
    }
    return volumes;
}

std::optional<std::vector<Volume>> AvailableVolumes() {
    std::vector<SectionRecord> records;
    // A readable volume file settles the answer even when none of its sections is valid; the
    // result is then an empty list, not the mount table.
    if (ReadSectionRecords(ResolvePath(kVolumesFile), records))
        return VolumesOfRecords(records);
    // Only a missing file leads on to the mount table. Any other read failure is reported, so that
    // mounts do not silently replace configured volumes.
    if (TLIBCErrGet() != TLIBC_ERR_NOT_FOUND)
        return std::nullopt;
    std::string table;
    if (!ReadWholeFile(kMountTable, table))
        return std::nullopt;
    return VolumesOfMountTable(table);
}

// With volumes "/volume1" and "/volume1/data", the path "/volume1/data/x" lies in both and the
// longer one is returned. The pointer refers into the given vector, which must outlive it and stay
// unchanged.
const Volume *VolumeHolding(const std::vector<Volume> &volumes, const std::string &path) {
    const Volume *holding = nullptr;
    for (const Volume &volume : volumes) {
        if (IsPathInFolder(path, volume.path) &&
            (holding == nullptr || volume.path.size() > holding->path.size())) {
            holding = &volume;
        }
    }
    return holding;
}

}  // namespace tarn::platform

using tarn::platform::Volume;

extern "C" {

int TARNShareVolPathGet(const char *szSharePath, char *szOut, int size) {
    if (szSharePath == nullptr || *szSharePath == '\0' || szOut == nullptr || size < 1)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        szOut[0] = '\0';
        const auto volumes = tarn::platform::AvailableVolumes();
        if (!volumes)
            return -1;
        const Volume *volume = tarn::platform::VolumeHolding(*volumes, szSharePath);
        if (volume == nullptr)
            return TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
        // A path that does not fit with its terminating null is refused whole, leaving szOut
        // empty.
        if (volume->path.size() >= static_cast<size_t>(size))
            return TLIBC_FAIL(TLIBC_ERR_PARAM);
        tarn::platform::CopyToBuffer(volume->path, szOut, size);
        return 0;
    });
}

// Returns 1 when a volume holds the path, 0 when none does and -1 on failure. The 0 case also
// records NOT_FOUND, and pVolume is filled only for 1.
int VolumePathParse(const char *szPath, TARN_VOLUME_PATH *pVolume) {
    if (szPath == nullptr || *szPath == '\0' || pVolume == nullptr)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const auto volumes = tarn::platform::AvailableVolumes();
        if (!volumes)
            return -1;
        const Volume *volume = tarn::platform::VolumeHolding(*volumes, szPath);
        if (volume == nullptr) {
            TLIBC_FAIL(TLIBC_ERR_NOT_FOUND);
            return 0;
        }
        pVolume->nVolume = volume->number;
        pVolume->nLocation = volume->location;
        return 1;
    });
}

int VolumeAvailGet(unsigned int, TARN_VOLUME_INFO *pVolumes, int *pnCount, int room) {
    // Set before the other arguments are checked, so a caller that ignores the result still sees
    // no entries after a failure.
    if (pnCount != nullptr)
        *pnCount = 0;
    if (pVolumes == nullptr || pnCount == nullptr || room < 0)
        return TLIBC_FAIL(TLIBC_ERR_PARAM);
    return TLIBC_GUARDED(-1, [&] {
        const auto volumes = tarn::platform::AvailableVolumes();
        if (!volumes)
            return -1;
        int count = 0;
        for (const Volume &volume : *volumes) {
            // Volumes beyond room are left out without an error; a room of 0 succeeds with a count
            // of 0.
            if (count == room)
                break;
            // A path too long for the entry is skipped, not cut. count stays where it is, so the
            // filled entries have no gaps and the next volume takes this place.
            if (volume.path.size() >= sizeof pVolumes[count].szPath)
                continue;
            pVolumes[count].nVolume = volume.number;
            tarn::platform::CopyToBuffer(volume.path, pVolumes[count].szPath,
                                         sizeof pVolumes[count].szPath);
            ++count;
        }
        *pnCount = count;
        return 0;
    });
}

}  // extern "C"
