// A test's world for report delivery: a profile hash with the report tree's base, and the
// appliance's addresses and settings below the root (no interface unless a test adds one).
#ifndef TARN_TESTS_WORKSPACE_DELIVERY_FIXTURE_H
#define TARN_TESTS_WORKSPACE_DELIVERY_FIXTURE_H

#include <string>

#include <tarn/tlibc.h>

#include "support/appliance.h"
#include "support/test_env.h"
#include "workspace/text_handles.h"

namespace tarn::test {

class DeliveryTest : public TarnTest {
  protected:
    static constexpr const char *kBase = "/share/Public/tarnreport";

    DeliveryTest() : profile_(TLIBCSzHashAlloc(512)) {
        Set("real_path_base", kBase);
        WriteInterfaces("");
    }

    TLIBC_SZHASH *profile() { return profile_.get(); }
    void Set(const char *key, const std::string &value) {
        TLIBCSzHashSetValue(profile_.address(), key, value.c_str());
    }

    void InstallHostNames(const std::string &names) { test::InstallHostNames(root, names); }
    void WriteInterfaces(const std::string &sections) { test::WriteInterfaces(root, sections); }
    void WriteWebServer(const std::string &keys) { test::WriteWebServer(root, keys); }
    void WritePppoe(const std::string &address) { test::WritePppoe(root, address); }
    void WriteSystemSettings(const std::string &keys) { test::WriteSystemSettings(root, keys); }

  private:
    OwnedHash profile_;
};

}  // namespace tarn::test

#endif
