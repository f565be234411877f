// SPDX-License-Identifier: Apache-2.0
// Discoveries by the shipped library in the private test network (run
// inside tests/netlab/netlab.sh), with the fake JNIEnv playing the app's
// NetIFInfo helper for the phone's three links. Time bounds are wide: the
// library runs under qemu-user here, and only the order of rounds matters.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "fakejni/fake_jni.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::Device;
using mivo_test::FakeJni;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xEE;

std::vector<mivo_test::FakeInterface> LabInterfaces() {
  return {{"pq1", "198.18.1.1", "198.18.1.255"},
          {"pq2", "198.18.2.1", "198.18.2.255"},
          {"pq3", "198.18.3.1", "198.18.3.255"}};
}

class ShippedLab : public testing::Test {
 protected:
  void SetUp() override {
    if (!mivo_test::InsideLab()) GTEST_SKIP() << "runs only inside the private test network";
  }
};

struct Result {
  bool found;
  double ms;
  Bytes out;
};

Result Discover(FakeJni& fake, const char* id, int32_t timeoutMs) {
  Result r{false, 0, Bytes(6, kFill)};
  const auto start = std::chrono::steady_clock::now();
  r.found = GetMacAddressWithDirectedBroadcastAddress(fake.env(), id, r.out.data(), 6, timeoutMs);
  r.ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return r;
}

void ExpectBalanced(const FakeJni& fake) {
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
  EXPECT_EQ(fake.liveLocalRefs(), 0);
  EXPECT_EQ(fake.livePins(), 0);
  EXPECT_FALSE(fake.exceptionPending());
}

// The device answers its second query: found in the second round, with the
// MAC address it was given.
TEST_F(ShippedLab, FindsTheDeviceThatCarriesTheIdentifier) {
  Device device("dev2", {"--mac", "02:00:00:00:00:21", "--id", "pair-2", "--ignore", "1"});
  FakeJni fake(LabInterfaces());
  const Result r = Discover(fake, "pair-2", 5000);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, Bytes({0x02, 0x00, 0x00, 0x00, 0x00, 0x21}));
  EXPECT_GE(r.ms, 160);
  EXPECT_LT(r.ms, 5000);
  EXPECT_EQ(device.WaitForQueries(2, 1000), 2u);
  ExpectBalanced(fake);
}

// Nobody carries the identifier: three queries on each link, each to that
// link's broadcast address, and the buffer left as it was.
TEST_F(ShippedLab, ThreeQueriesPerLinkWhenNobodyAnswers) {
  Device d1("dev1", {"--silent"});
  Device d2("dev2", {"--silent"});
  Device d3("dev3-1", {"--silent"});
  FakeJni fake(LabInterfaces());
  const Result r = Discover(fake, "nobody", 1000);
  EXPECT_FALSE(r.found);
  EXPECT_EQ(r.out, Bytes(6, kFill));
  EXPECT_GE(r.ms, 1000);
  const struct {
    const Device* device;
    const char* to;
  } seen[] = {{&d1, "to 198.18.1.255"}, {&d2, "to 198.18.2.255"}, {&d3, "to 198.18.3.255"}};
  for (const auto& s : seen) {
    EXPECT_EQ(s.device->WaitForQueries(3, 2000), 3u);
    for (const std::string& q : s.device->Queries()) {
      EXPECT_NE(q.find(s.to), std::string::npos) << q;
    }
  }
  ExpectBalanced(fake);
}

// Through the Java entry: the identifier arrives as a Java string and the
// MAC address goes back into the Java array.
TEST_F(ShippedLab, JavaEntryWritesTheMacAddressBack) {
  Device device("dev1", {"--mac", "02:00:00:00:00:11", "--id", "pair-1"});
  FakeJni fake(LabInterfaces());
  jstring id = fake.NewArgumentString("pair-1");
  jbyteArray mac = fake.NewArgumentByteArray(std::vector<jbyte>(6, 0));
  const jboolean found = Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
      fake.env(), nullptr, 3000, mac, id);
  EXPECT_EQ(found, JNI_TRUE);
  EXPECT_EQ(fake.ByteArrayContents(mac), std::vector<jbyte>({0x02, 0, 0, 0, 0, 0x11}));
  fake.env()->DeleteLocalRef(mac);
  fake.env()->DeleteLocalRef(id);
  ExpectBalanced(fake);
}

}  // namespace
