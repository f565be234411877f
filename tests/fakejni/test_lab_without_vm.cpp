// SPDX-License-Identifier: Apache-2.0
// Discovery in the private test network with the helper played by the fake
// JNI environment, so that it runs where no VM does (the ARM builds under
// qemu-user) as well as on the host: the library's sockets, broadcasts and
// poll against emulated devices, and the Java entry's identifier bytes from
// 0x80 up. Runs inside tests/netlab/netlab.sh only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "fakejni/fake_jni.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::Device;
using mivo_test::FakeInterface;
using mivo_test::FakeJni;
using Bytes = std::vector<uint8_t>;

// Emulated devices answer in well under this, even under an emulator.
constexpr double kSlackMs = 400;

const std::vector<FakeInterface> kLabLinks = {{"pq1", "198.18.1.1", "198.18.1.255"},
                                              {"pq2", "198.18.2.1", "198.18.2.255"},
                                              {"pq3", "198.18.3.1", "198.18.3.255"}};
const std::vector<FakeInterface> kSameSubnet = {{"pa", "198.18.10.1", "198.18.10.255"},
                                                {"pb", "198.18.10.2", "198.18.10.255"}};

Bytes Mac(uint8_t last) { return {0x02, 0x00, 0x00, 0x00, 0x00, last}; }
std::string MacText(uint8_t last) {
  char text[18];
  std::snprintf(text, sizeof text, "02:00:00:00:00:%02x", last);
  return text;
}

// Every query a device saw came from `from`.
void ExpectAllQueriesFrom(const Device& device, const std::string& from) {
  for (const std::string& q : device.Queries()) {
    EXPECT_NE(q.find("from " + from + ":"), std::string::npos) << q;
  }
}

struct Result {
  bool found;
  double ms;
  Bytes mac;
};

Result Discover(const std::vector<FakeInterface>& links, const char* id, int32_t timeoutMs) {
  FakeJni fake(links);
  Result r{false, 0, Bytes(6, 0)};
  const auto start = std::chrono::steady_clock::now();
  r.found = GetMacAddressWithDirectedBroadcastAddress(fake.env(), id, r.mac.data(), 6, timeoutMs);
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(fake.liveLocalRefs(), 0);
  EXPECT_FALSE(fake.exceptionPending());
  return r;
}

int OpenDescriptors() {
  int count = 0;
  for (int fd = 0; fd < 1024; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}

// Whether sockets here take IP_UNICAST_IF, which keeps each interface's
// queries on its own link. qemu-user (7.2) does not translate the option
// and refuses it with ENOPROTOOPT, whatever the host kernel would do.
bool UnicastIfTaken(std::string* why) {
  mivo::UniqueFd sock(socket(AF_INET, SOCK_DGRAM, 0));
  const uint32_t loopback = htonl(1);
  if (setsockopt(sock.get(), IPPROTO_IP, IP_UNICAST_IF, &loopback, sizeof loopback) == 0) {
    return true;
  }
  *why = std::string("setsockopt(IP_UNICAST_IF) is refused (") + std::strerror(errno) +
         "), so sends cannot be pinned to an interface";
  return false;
}

class LabWithoutVm : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mivo_test::InsideLab()) << "run through tests/netlab/netlab.sh";
    descriptors_ = OpenDescriptors();
  }
  void TearDown() override { EXPECT_EQ(OpenDescriptors(), descriptors_); }

 private:
  int descriptors_ = 0;
};

// One device behind each of the three links, the third on a bridge: each is
// found with its own MAC address in the first round.
TEST_F(LabWithoutVm, FindsTheDeviceBehindEachLink) {
  Device one("dev1", {"--mac", MacText(0x11), "--id", "behind-pq1"});
  Device two("dev2", {"--mac", MacText(0x22), "--id", "behind-pq2"});
  Device three("dev3-1", {"--mac", MacText(0x33), "--id", "behind-pq3"});
  const struct {
    const char* id;
    uint8_t mac;
  } cases[] = {{"behind-pq1", 0x11}, {"behind-pq2", 0x22}, {"behind-pq3", 0x33}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Result r = Discover(kLabLinks, c.id, 2000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.mac, Mac(c.mac));
    EXPECT_LT(r.ms, 160 + kSlackMs);
  }
}

// Nobody answers: the call takes its whole timeout, and no longer, after
// three queries on every link.
TEST_F(LabWithoutVm, NoAnswerEndsAtTheTimeout) {
  Device one("dev1", {"--mac", MacText(0x11), "--id", "someone-else"});
  const Result r = Discover(kLabLinks, "nobody-has-this", 700);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.mac, Bytes(6, 0));
  EXPECT_GE(r.ms, 699);
  EXPECT_LE(r.ms, 700 + kSlackMs);
  EXPECT_EQ(one.WaitForQueries(3, 1000), 3u);
}

// The Java entry converts the VM's modified UTF-8 to the standard UTF-8
// that devices carry: identifier bytes from 0x80 up (unsigned plain char on
// ARM, signed on x86) and a supplementary character, whose surrogate pair
// becomes one 4-byte sequence.
TEST_F(LabWithoutVm, JavaEntryFindsAnIdentifierWithBytesFrom0x80Up) {
  const char standard[] = "caf\xC3\xA9-\xF0\x9F\x98\x80";
  const char modified[] = "caf\xC3\xA9-\xED\xA0\xBD\xED\xB8\x80";
  Device device("dev2", {"--mac", MacText(0x80), "--id", standard});
  FakeJni fake(kLabLinks);
  jstring id = fake.NewArgumentString(modified);
  jbyteArray mac = fake.NewArgumentByteArray(std::vector<jbyte>(6, 0));
  EXPECT_TRUE(Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(fake.env(), nullptr, 2000,
                                                                         mac, id));
  const std::vector<jbyte> got = fake.ByteArrayContents(mac);
  EXPECT_EQ(Bytes(got.begin(), got.end()), Mac(0x80));
  fake.env()->DeleteLocalRef(mac);
  fake.env()->DeleteLocalRef(id);
  EXPECT_EQ(fake.liveLocalRefs(), 0);
  EXPECT_EQ(fake.livePins(), 0);
}

// Two interfaces on one subnet: each device sees only its own link's
// queries, and each is found.
TEST_F(LabWithoutVm, TwoInterfacesOnOneSubnetEachQueryTheirOwnLink) {
  std::string why;
  if (!UnicastIfTaken(&why)) {
    GTEST_SKIP() << "not run here: two interfaces on one subnet: " << why;
  }
  Device a("devA", {"--mac", MacText(0xA1), "--id", "behind-a"});
  Device b("devB", {"--mac", MacText(0xB1), "--id", "behind-b"});
  const struct {
    const char* id;
    uint8_t mac;
  } cases[] = {{"behind-a", 0xA1}, {"behind-b", 0xB1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Result r = Discover(kSameSubnet, c.id, 2000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.mac, Mac(c.mac));
  }
  EXPECT_EQ(a.WaitForQueries(2, 1000), 2u);
  EXPECT_EQ(b.WaitForQueries(2, 1000), 2u);
  ExpectAllQueriesFrom(a, "198.18.10.1");
  ExpectAllQueriesFrom(b, "198.18.10.2");
}

}  // namespace
