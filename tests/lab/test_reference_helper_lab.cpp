// SPDX-License-Identifier: Apache-2.0
// The reference NetIFInfo that apps can copy, against the real interfaces
// of the test network: it offers what is up, not a loopback and has IPv4.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"
#include "support/endpoint_text.h"

namespace {

using mivo_test::Env;

// Makes a tun device of that name and keeps it open for the rest of the run.
int HoldTun(const char* name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request = {};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

class ReferenceHelper : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mivo_test::InsideLab()) << "run through tests/netlab/netlab.sh";
    // None of these reaches a LAN, so none is offered: an interface that
    // is down; one with no IPv4 address; one whose IPv4 address has no
    // broadcast address; a point-to-point link with a peer and a cellular
    // modem's long name; a tun device (a VPN) with an IPv4 subnet.
    ASSERT_EQ(
        std::system(
            "ip link add pq8 type veth peer name pq8p && ip addr add 198.18.8.1/24 dev pq8 && "
            "ip link add pq9 type veth peer name pq9p && ip link set pq9 up && "
            "ip link add pq7 type veth peer name pq7p && ip addr add 198.18.7.1/24 dev pq7 && "
            "ip link set pq7p up && ip link set pq7 up"),
        0);
    // A tun device has carrier (and so counts as up) only while a process
    // holds it open, as a VPN app or the modem's daemon does.
    ASSERT_GE(HoldTun("rmnet_data0"), 0);
    ASSERT_GE(HoldTun("tun0"), 0);
    ASSERT_EQ(std::system("ip addr add 198.18.20.1 peer 198.18.20.2 dev rmnet_data0 && "
                          "ip link set rmnet_data0 up && "
                          "ip addr add 198.18.21.1/24 brd + dev tun0 && ip link set tun0 up"),
              0);
  }
};

TEST_F(ReferenceHelper, OffersTheUsableInterfacesWithTheirAddresses) {
  TarqBroadcastInfo* table = nullptr;
  int32_t count = 0;
  ASSERT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 1);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::string net = "198.18." + std::to_string(i + 1);
    EXPECT_EQ(std::string(table[i].ifName), "pq" + std::to_string(i + 1));
    EXPECT_EQ(std::string(table[i].address), net + ".255");
    EXPECT_EQ(mivo_test::BoundAddress(table[i].sock), net + ".1");
  }
  quorvaneDestroyTarqBroadcastInfo(table, count);

  char address[16] = {};
  EXPECT_EQ(quorvaneGetMyIP(Env(), "pq2", address), 1);
  EXPECT_STREQ(address, "198.18.2.1");
  EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq3", address), 1);
  EXPECT_STREQ(address, "198.18.3.255");
  EXPECT_EQ(quorvaneGetMyIP(Env(), "pq9", address), 0);
  EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq7", address), 0) << "it has none";
  // A point-to-point address has no broadcast address, so neither lookup
  // answers for it, even asked by name.
  EXPECT_EQ(quorvaneGetMyIP(Env(), "rmnet_data0", address), 0);
  EXPECT_STREQ(address, "198.18.3.255") << "left as it was";
  EXPECT_EQ(quorvaneGetMyIP(Env(), "no-such-if", address), 0);
}

TEST_F(ReferenceHelper, DiscoveryFindsADeviceThroughIt) {
  mivo_test::Device device("dev2", {"--mac", "02:00:00:00:00:22", "--id", "ref"});
  uint8_t mac[6] = {};
  EXPECT_TRUE(GetMacAddressWithDirectedBroadcastAddress(Env(), "ref", mac, sizeof mac, 1000));
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x22}));
  EXPECT_FALSE(Env()->ExceptionCheck());
}

// An interface whose addresses include one without a broadcast address (a
// /32): both lookups answer for the address the interface was offered for,
// whichever order the addresses were added in, so the socket is bound where
// the device's answer can come back.
TEST_F(ReferenceHelper, BothLookupsAnswerForTheAddressWithABroadcast) {
  const struct {
    const char* what;
    const char* addresses;
  } cases[] = {
      {"/32 added first",
       "ip addr add 198.18.226.1/32 dev pq5 && "
       "ip addr add 198.18.224.1/24 brd + dev pq5"},
      {"/32 added last",
       "ip addr add 198.18.224.1/24 brd + dev pq5 && "
       "ip addr add 198.18.226.1/32 dev pq5"},
      {"/24 alone", "ip addr add 198.18.224.1/24 brd + dev pq5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system("ip netns add dev5 && "
                          "ip link add pq5 type veth peer name eth0 netns dev5 && "
                          "ip -n dev5 link set lo up && "
                          "ip -n dev5 addr add 198.18.224.2/24 brd + dev eth0 && "
                          "ip -n dev5 link set eth0 up && ip link set pq5 up"),
              0);
    ASSERT_EQ(std::system(c.addresses), 0);
    {
      char address[16] = {};
      EXPECT_EQ(quorvaneGetMyIP(Env(), "pq5", address), 1);
      EXPECT_STREQ(address, "198.18.224.1");
      EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq5", address), 1);
      EXPECT_STREQ(address, "198.18.224.255");

      TarqBroadcastInfo* table = nullptr;
      int32_t count = 0;
      ASSERT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 1);
      bool seen = false;
      for (int i = 0; i < count; ++i) {
        if (std::string(table[i].ifName) == "pq5") {
          seen = true;
          EXPECT_STREQ(table[i].address, "198.18.224.255");
          EXPECT_EQ(mivo_test::BoundAddress(table[i].sock), "198.18.224.1");
        }
      }
      EXPECT_TRUE(seen);
      quorvaneDestroyTarqBroadcastInfo(table, count);

      mivo_test::Device device("dev5", {"--mac", "02:00:00:00:00:55", "--id", "two-addresses"});
      uint8_t mac[6] = {};
      EXPECT_TRUE(
          GetMacAddressWithDirectedBroadcastAddress(Env(), "two-addresses", mac, sizeof mac, 800));
      EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x55}));
    }
    ASSERT_EQ(std::system("ip link del pq5 && ip netns del dev5"), 0);
  }
}

}  // namespace
