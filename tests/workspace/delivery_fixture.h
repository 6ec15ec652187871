// A test's world for report delivery: a profile hash, the appliance's host names, interfaces,
// PPPoE link and web server settings as the platform reads them below the root.
#ifndef TARN_TESTS_WORKSPACE_DELIVERY_FIXTURE_H
#define TARN_TESTS_WORKSPACE_DELIVERY_FIXTURE_H

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <tarn/tlibc.h>

#include "support/test_env.h"
#include "workspace/text_handles.h"

namespace tarn::test {

class DeliveryTest : public TarnTest {
  protected:
    static constexpr const char *kBase = "/share/Public/tarnreport";

    DeliveryTest() : profile_(TLIBCSzHashAlloc(512)) {
        Set("real_path_base", kBase);
        // No interface file would mean the machine's own interfaces.
        WriteFile(root.make("etc/tarn/interfaces.conf"), "");
    }

    TLIBC_SZHASH *profile() { return profile_.get(); }
    void Set(const char *key, const std::string &value) {
        TLIBCSzHashSetValue(profile_.address(), key, value.c_str());
    }

    // Installs the package's host-name tool below the root, printing these names.
    void InstallHostNames(const std::string &names) {
        const std::string tool = root.make("usr/tarn/sbin/tarnddnsinfo");
        const std::string built = std::string(std::getenv("TARN_BUILD_DIR")) + "/tarnddnsinfo";
        ASSERT_EQ(::symlink(built.c_str(), tool.c_str()), 0);
        WriteFile(root.make("etc/tarn/ddns.conf"), "hostnames=\"" + names + "\"\n");
    }
    void WriteInterfaces(const std::string &sections) {
        WriteFile(root.make("etc/tarn/interfaces.conf"), sections);
    }
    void WriteWebServer(const std::string &keys) {
        WriteFile(root.make("etc/tarn/webserver.conf"), keys);
    }
    void WritePppoe(const std::string &address) {
        WriteFile(root.make("etc/tarn/pppoe.conf"), "address=\"" + address + "\"\n");
    }
    void WriteSystemSettings(const std::string &keys) {
        WriteFile(root.make("etc/tarninfo.conf"), keys);
    }

  private:
    OwnedHash profile_;
};

}  // namespace tarn::test

#endif
