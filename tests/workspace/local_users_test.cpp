// The hash of local users by upper-case name.
#include <string>
#include <vector>

#include <tarnreport/shares.h>

#include "support/test_env.h"
#include "workspace/text_handles.h"

namespace tarn::test {
namespace {

using Messages = std::vector<std::string>;

class LocalUsersTest : public TarnTest {};

// Names are stored in upper case, beyond ASCII too: the bytes C3 BC of the small letter become C3
// 9C.
TEST_F(LocalUsersTest, UpperCaseNamesOfTheLocalUsers) {
    WriteFile(root.make("etc/passwd"),
              "admin:x:1000:100::/home/admin:/bin/sh\n"
              "j\xC3\xBCrgen:x:1001:100::/home/j:/bin/sh\n"
              "Guest:x:1002:100::/home/guest:/bin/false\n");
    // Starts without a hash; the call creates it and hands it over through the address.
    OwnedHash users(nullptr);
    ASSERT_EQ(TarnDarInitFilterUser(users.address()), 0);
    EXPECT_EQ(TLIBCSzHashCount(users.get()), 3);
    for (const char *name : {"ADMIN", "J\xC3\x9CRGEN", "GUEST"}) {
        const char *value = TLIBCSzHashGetValue(users.get(), name);
        EXPECT_STREQ(value == nullptr ? "(none)" : value, "1") << name;
    }
    // The spelling from the file is not a key, so callers must convert a name to upper case before
    // they look it up.
    EXPECT_EQ(TLIBCSzHashGetValue(users.get(), "admin"), nullptr);
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(LocalUsersTest, FailuresLeaveTheHashWithTheCaller) {
    EXPECT_EQ(TarnDarInitFilterUser(nullptr), -1);
    EXPECT_EQ(log.messages(), Messages{"bad parameter\n"});
    log.clear();
    // Makes etc/passwd a folder, so the users cannot be read from it.
    root.make("etc/passwd/unreadable");
    OwnedHash users(nullptr);
    EXPECT_EQ(TarnDarInitFilterUser(users.address()), -1);
    // The hash exists even though the call failed. It belongs to the caller, here to OwnedHash,
    // and has to be freed.
    EXPECT_NE(users.get(), nullptr);
    EXPECT_EQ(log.messages(), Messages{"enum user failed\n"});
}

}  // namespace
}  // namespace tarn::test
