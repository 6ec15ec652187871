/*
 * Checks the web server settings read from webserver.conf below the test root. Read opens a
 * handle, copies the three settings out and releases it, so the tests compare plain values.
 * Missing settings take defaults, but a bad value or an unreadable file gives no handle at all.
 */
#include <filesystem>
#include <string>

#include <tarn/services.h>

#include "support/test_env.h"

namespace tarn {
namespace {

class WebServerTest : public test::TarnTest {
  protected:
    std::string file() const { return root.make("etc/tarn/webserver.conf"); }
};

struct Settings {
    // The -1 values tell a setting that was not read from a real 0, such as HTTPS not being
    // forced.
    bool opened = false;
    int force = -1, http = -1, https = -1;
};

Settings Read() {
    Settings settings;
    TARNW3_ZEM *zem = TARNW3_ZEM_Initialize(0);
    if (zem == nullptr)
        return settings;
    settings.opened = true;
    settings.force = TARNW3_ZEM_ForceSSL_IsEnabled(zem);
    settings.http = TARNW3_ZEM_Get_HTTPPort(zem);
    settings.https = TARNW3_ZEM_Get_HTTPSPort(zem);
    TARNW3_ZEM_Release(zem);
    return settings;
}

TEST_F(WebServerTest, DefaultsWithoutAFileOrKey) {
    Settings settings = Read();
    ASSERT_TRUE(settings.opened);
    EXPECT_EQ(settings.force, 0);
    EXPECT_EQ(settings.http, 5000);
    EXPECT_EQ(settings.https, 5001);
    test::WriteFile(file(), "https_port=\"8443\"\n");
    settings = Read();
    EXPECT_EQ(settings.http, 5000);
    EXPECT_EQ(settings.https, 8443);
}

TEST_F(WebServerTest, ConfiguredForcedHttps) {
    test::WriteFile(file(), "http_port=\"80\"\nhttps_port=\"443\"\nforce_https=\"yes\"\n");
    const Settings settings = Read();
    ASSERT_TRUE(settings.opened);
    EXPECT_EQ(settings.force, 1);
    EXPECT_EQ(settings.http, 80);
    EXPECT_EQ(settings.https, 443);
}

TEST_F(WebServerTest, BadValuesOrAnUnreadableFileGiveNoSettings) {
    // 0 and 65536 lie just outside the valid ports 1 to 65535. One bad value fails the whole open
    // instead of falling back to its default.
    for (const char *text : {"http_port=\"0\"\n", "https_port=\"65536\"\n", "http_port=\"80x\"\n",
                             "http_port=\"\"\n", "force_https=\"maybe\"\n"}) {
        test::WriteFile(file(), text);
        EXPECT_FALSE(Read().opened) << text;
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM) << text;
    }
    // The file has to go first, because a folder of the same name takes its place.
    std::filesystem::remove(file());
    root.make("etc/tarn/webserver.conf/x");
    EXPECT_FALSE(Read().opened);
}

}  // namespace
}  // namespace tarn
