#include "setup/default_root.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <package_data.h>
#include <tarn/services.h>
#include <tarn/share_registry.h>

namespace tarn::tool {

namespace {

struct DefaultFile {
    const char *path;  // below the root
    const char *content;
};

constexpr DefaultFile kDefaultFiles[] = {
    {"usr/tarn/etc/tarnreport.conf", "[global]\n\treport_location = reports\n"},
    {"etc/tarninfo.conf", "language=\"enu\"\n"},
};

// Two commands may set up a fresh root at once: each writes a file of its own and links it in
// place, so that the first one's stays and neither sees a half-written file.
bool WriteIfAbsent(const std::filesystem::path &path, const char *content, std::string &error) {
    std::error_code failure;
    if (std::filesystem::exists(path, failure))
        return true;
    std::filesystem::create_directories(path.parent_path(), failure);
    const std::filesystem::path partial = path.string() + ".new." + std::to_string(::getpid());
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (out)
        std::filesystem::create_hard_link(partial, path, failure);
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    if (!out || (failure && failure != std::errc::file_exists)) {
        error = "cannot write " + path.string() + (failure ? ": " + failure.message() : "");
        return false;
    }
    return true;
}

// The folder of this program, where the build puts the platform's helpers beside it.
std::filesystem::path ProgramFolder() {
    std::error_code failure;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::filesystem::path() : self.parent_path();
}

// The library starts the platform's helpers at the appliance's paths below the root
// (usr/tarn/sbin); they are installed into the prefix's sbin folder, or lie beside the tool in
// the build folder. A missing or dangling link at the root's path is made to point at them; a
// file there is the appliance's own and stays. Failing to link only costs what the helper
// tells (the mail's host names), so it is no error.
void LinkPlatformHelpers(const std::filesystem::path &root) {
    const std::filesystem::path program = ProgramFolder();
    if (program.empty())
        return;
    for (const char *helper : {"tarnddnsinfo"}) {
        const std::filesystem::path link = root / "usr/tarn/sbin" / helper;
        std::error_code failure;
        if (std::filesystem::exists(link, failure))
            continue;
        for (const std::filesystem::path &candidate :
             {program / ".." / "sbin" / helper, program / helper}) {
            if (::access(candidate.c_str(), X_OK) != 0)
                continue;
            std::filesystem::create_directories(link.parent_path(), failure);
            std::filesystem::remove(link, failure);
            std::filesystem::create_symlink(candidate.lexically_normal(), link, failure);
            break;
        }
    }
}

}  // namespace

bool SetUpDefaults(const std::string &root, std::string &error) {
    if (!tarn::package::InstallDataFiles(root, &error))
        return false;
    for (const DefaultFile &file : kDefaultFiles) {
        if (!WriteIfAbsent(std::filesystem::path(root) / file.path, file.content, error))
            return false;
    }
    std::error_code failure;
    for (const char *folder : {kReportShare, "tmp", "var/run"}) {
        std::filesystem::create_directories(std::filesystem::path(root) / folder, failure);
        if (failure) {
            error = "cannot create " + root + "/" + folder + ": " + failure.message();
            return false;
        }
    }
    LinkPlatformHelpers(root);
    char path[4096];
    if (TARNSharePathGet(kReportShare, path, sizeof path) != 0) {
        tarn::platform::ShareRegistration share;
        share.name = kReportShare;
        share.path = root + "/" + kReportShare;
        if (!tarn::platform::RegisterShare(share)) {
            error = "cannot register the share " + std::string(kReportShare) + " in " +
                    tarn::platform::SharesFilePath();
            return false;
        }
    }
    return true;
}

}  // namespace tarn::tool
