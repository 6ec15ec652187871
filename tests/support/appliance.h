// The appliance's facts as the platform reads them below a test's root: host names, network
// interfaces, the PPPoE link, web server and system settings.
#ifndef TARN_TESTS_SUPPORT_APPLIANCE_H
#define TARN_TESTS_SUPPORT_APPLIANCE_H

#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace tarn::test {

// Installs the package's host-name tool (the one built beside the tests) below the root,
// printing these names.
inline void InstallHostNames(const TempRoot &root, const std::string &names) {
    const char *buildDir = std::getenv("TARN_BUILD_DIR");
    ASSERT_NE(buildDir, nullptr) << "TARN_BUILD_DIR names the build folder (ctest sets it)";
    const std::string tool = root.make("usr/tarn/sbin/tarnddnsinfo");
    const std::string built = std::string(buildDir) + "/tarnddnsinfo";
    ::unlink(tool.c_str());
    ASSERT_EQ(::symlink(built.c_str(), tool.c_str()), 0);
    WriteFile(root.make("etc/tarn/ddns.conf"), "hostnames=\"" + names + "\"\n");
}
// Sections of the interface file; without one the platform reads the machine's interfaces.
inline void WriteInterfaces(const TempRoot &root, const std::string &sections) {
    WriteFile(root.make("etc/tarn/interfaces.conf"), sections);
}
inline void WriteWebServer(const TempRoot &root, const std::string &keys) {
    WriteFile(root.make("etc/tarn/webserver.conf"), keys);
}
inline void WritePppoe(const TempRoot &root, const std::string &address) {
    WriteFile(root.make("etc/tarn/pppoe.conf"), "address=\"" + address + "\"\n");
}
inline void WriteSystemSettings(const TempRoot &root, const std::string &keys) {
    WriteFile(root.make("etc/tarninfo.conf"), keys);
}

}  // namespace tarn::test

#endif
