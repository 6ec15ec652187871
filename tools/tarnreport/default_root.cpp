/*
 * Fills a root with what the tool expects to find there: each default file that is absent is
 * written, then the report share's folder is created, and the first failure stops the work with
 * its reason in error.
 */
#include "default_root.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace tarn::tool {

namespace {

struct DefaultFile {
    const char *path;  // below the root
    const char *content;
};

constexpr DefaultFile kDefaultFiles[] = {
    {"usr/tarn/etc/tarnreport.conf", "[global]\n\treport_location = reports\n"},
};

bool WriteIfAbsent(const std::filesystem::path &path, const char *content, std::string &error) {
    std::error_code failure;
    // An existing file is left as it is, so settings survive a repeated set-up.
    if (std::filesystem::exists(path, failure))
        return true;
    std::filesystem::create_directories(path.parent_path(), failure);
    // Written beside its destination and renamed once complete, so a failed write leaves no
    // partial file under the final name.
    const std::filesystem::path partial = path.string() + ".new";
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    // The rename runs only if the stream is still good after close. Otherwise failure holds the
    // result of create_directories, which often explains the failed write.
    if (!out || (std::filesystem::rename(partial, path, failure), failure)) {
        error = "cannot write " + path.string() + (failure ? ": " + failure.message() : "");
        return false;
    }
    return true;
}

}  // namespace

bool SetUpDefaults(const std::string &root, std::string &error) {
    for (const DefaultFile &file : kDefaultFiles) {
        if (!WriteIfAbsent(std::filesystem::path(root) / file.path, file.content, error))
            return false;
    }
    std::error_code failure;
    std::filesystem::create_directories(std::filesystem::path(root) / kReportShare, failure);
    if (failure) {
        error = "cannot create " + root + "/" + kReportShare + ": " + failure.message();
        return false;
    }
    return true;
}

}  // namespace tarn::tool
