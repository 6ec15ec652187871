/*
 * Checks the network queries against an interface list written under the test root, against the
 * machine's live interfaces, and against a PPPoE settings file. The fixture writes the list and
 * the queries then read it back, so a test that needs known interfaces writes them first. The live
 * test writes no list, and the unreadable-file test puts something in its place that cannot be
 * read.
 */
#include <string>
#include <vector>

#include <tarn/services.h>

#include "support/test_env.h"

namespace tarn {
namespace {

class NetworkTest : public test::TarnTest {
  protected:
    void WriteInterfaces(const std::string &text) {
        test::WriteFile(root.make("etc/tarn/interfaces.conf"), text);
    }
};

constexpr const char *kThreeInterfaces =
    "[eth0]\n\taddress = 192.168.1.10\n\tstate = up\n"
    "[eth1]\n\taddress = 10.0.0.2\n\tstate = down\n"
    "[bond0]\n\tstate = up\n";

TEST_F(NetworkTest, InterfaceFileGivesRecordsInFileOrderWithState2OnlyWhenUpWithAnAddress) {
    WriteInterfaces(kThreeInterfaces);
    TLIB_NET_IF_INFO records[32];
    ASSERT_EQ(TLIBNetGetInterfaceInfo(records, 32, TLIB_NET_IF_IPV4), 3);
    EXPECT_STREQ(records[0].szName, "eth0");
    EXPECT_STREQ(records[0].szAddress, "192.168.1.10");
    EXPECT_EQ(records[0].nState, TLIB_NET_IF_UP);
    EXPECT_STREQ(records[1].szAddress, "10.0.0.2");
    EXPECT_EQ(records[1].nState, TLIB_NET_IF_DOWN);
    EXPECT_STREQ(records[2].szName, "bond0");
    EXPECT_STREQ(records[2].szAddress, "");
    // bond0 is up in the file but has no address, so it counts as down. eth1 is the opposite case,
    // an address with state down.
    EXPECT_EQ(records[2].nState, TLIB_NET_IF_DOWN);
    // A short array is no error: it is filled and the count is what was stored, 2 of the 3
    // interfaces.
    EXPECT_EQ(TLIBNetGetInterfaceInfo(records, 2, TLIB_NET_IF_IPV4), 2);
}

TEST_F(NetworkTest, AddressOfOneInterface) {
    WriteInterfaces(kThreeInterfaces);
    char address[1024];
    EXPECT_EQ(TARNILnxGetIP("eth0", address, sizeof address), 1);
    EXPECT_STREQ(address, "192.168.1.10");
    // 0 means the interface is known but not usable, -1 that the name is unknown. Only the latter
    // sets an error code here.
    EXPECT_EQ(TARNILnxGetIP("eth1", address, sizeof address), 0);
    EXPECT_EQ(TARNILnxGetIP("bond0", address, sizeof address), 0);
    EXPECT_EQ(TARNILnxGetIP("eth7", address, sizeof address), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_NOT_FOUND);
}

TEST_F(NetworkTest, LiveInterfacesLeaveLoopbackOut) {
    TLIB_NET_IF_INFO records[32];
    const int count = TLIBNetGetInterfaceInfo(records, 32, TLIB_NET_IF_IPV4);
    ASSERT_GE(count, 0);
    // The count may be 0 on a machine with nothing but loopback; the loop then checks nothing.
    for (int i = 0; i < count; ++i) {
        EXPECT_STRNE(records[i].szName, "lo");
        EXPECT_NE(std::string(records[i].szAddress), "127.0.0.1");
    }
    char address[1024];
    EXPECT_EQ(TARNILnxGetIP("lo", address, sizeof address), -1);
}

TEST_F(NetworkTest, UnreadableInterfaceFileFailsBothQueries) {
    // The extra path component turns interfaces.conf into a directory, so it exists but cannot be
    // read as a file. That must fail and not fall back to the live interfaces.
    root.make("etc/tarn/interfaces.conf/x");
    TLIB_NET_IF_INFO records[32];
    EXPECT_EQ(TLIBNetGetInterfaceInfo(records, 32, TLIB_NET_IF_IPV4), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_IO);
    char address[1024];
    EXPECT_EQ(TARNILnxGetIP("eth0", address, sizeof address), -1);
    // The third argument is checked before the file is read: the file is still unreadable, yet the
    // code is the parameter error.
    EXPECT_EQ(TLIBNetGetInterfaceInfo(records, 32, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_PARAM);
}

TEST_F(NetworkTest, PppoeIsConnectedOnlyWhenConfigured) {
    // The filling of 'x' proves that the call writes the terminator itself, since the address is
    // compared from the first byte of the record.
    std::vector<char> record(TARN_PPPOE_INFO_SIZE, 'x');
    EXPECT_EQ(TARNPPPoeNetInfoGet(record.data(), TARN_PPPOE_INFO_SIZE, 0, 0), -1);
    const std::string file = root.make("etc/tarn/pppoe.conf");
    test::WriteFile(file, "address=\"\"\n");
    EXPECT_EQ(TARNPPPoeNetInfoGet(record.data(), TARN_PPPOE_INFO_SIZE, 0, 0), -1);
    test::WriteFile(file, "address=\"203.0.113.7\"\n");
    ASSERT_EQ(TARNPPPoeNetInfoGet(record.data(), TARN_PPPOE_INFO_SIZE, 0, 0), 0);
    EXPECT_STREQ(record.data(), "203.0.113.7");
}

}  // namespace
}  // namespace tarn
