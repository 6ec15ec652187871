// The available volumes: from the volume file below the root when it exists, else the data
// volumes of the system's mount table.
#ifndef TARN_PLATFORM_SERVICES_VOLUME_LIST_H
#define TARN_PLATFORM_SERVICES_VOLUME_LIST_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "section_records.h"

namespace tarn::platform {

struct Volume {
    int number = 0;
    int location = 0;  // a TARN_VOLUME_LOCATION_* value
    std::string path;  // without trailing slashes
};

// The volumes the file's sections describe, in file order; sections that are no valid volume
// (a name that is not a number above 0, a path that is not absolute, an unknown location) are
// left out.
std::vector<Volume> VolumesOfRecords(const std::vector<SectionRecord> &records);

// The data volumes of a mount table in the format of /proc/self/mounts: block devices (not
// loop or RAM devices) mounted outside "/" and the system's own trees, numbered from 1 in
// table order, internal; a mount point mounted twice counts once.
std::vector<Volume> VolumesOfMountTable(std::string_view table);

// The available volumes; nullopt (code recorded) when neither source can be read.
std::optional<std::vector<Volume>> AvailableVolumes();

// The volume with the longest path that the path lies in, or null.
const Volume *VolumeHolding(const std::vector<Volume> &volumes, const std::string &path);

}  // namespace tarn::platform

#endif
