// A scratch file for sorted runs: one without a name where the file system allows it
// (O_TMPFILE), else one unlinked as soon as made, so that it goes with its descriptor. A platform
// extension: the table layer's sorted runs and the library's candidate runs spill into it.
#ifndef TARN_SCRATCH_FILE_H
#define TARN_SCRATCH_FILE_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <tarn/unique_fd.h>

namespace tarn::platform {

// A read-write scratch file in directory; not valid (errno set) when none can be made. A
// named one is called "<directory>/<prefix>XXXXXX" for the moment it exists.
inline UniqueFd OpenScratchFile(const std::string &directory, const char *prefix) {
    UniqueFd file(::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (file.valid())
        return file;
    std::string pattern = directory + "/" + prefix + "XXXXXX";
    file.reset(::mkostemp(pattern.data(), O_CLOEXEC));
    if (file.valid())
        ::unlink(pattern.c_str());
    return file;
}

}  // namespace tarn::platform

#endif
