// SPDX-License-Identifier: Apache-2.0
// Discovery in the private test network with the helper played by the fake
// JNI environment, so that it runs where no VM does as well as on the host:
// the library's sockets, broadcasts and poll against emulated devices, and
// the Java entry's identifier bytes from 0x80 up. The same file runs against
// each build: the host's, the ARM builds' under qemu-user, and the shipped
// libraries' through dlopen (tests/bionic_shim/harness). Runs inside
// tests/netlab/netlab.sh only.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fakejni/fake_jni.h"
#include "lab/lab_device.h"
#include "lab/lab_scenarios.h"
#include "mivoquorvane.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::Bytes;
using mivo_test::Device;
using mivo_test::Discovery;
using mivo_test::FakeInterface;
using mivo_test::FakeJni;
using mivo_test::kSlackMs;
using mivo_test::LabLink;
using mivo_test::LabMac;
using mivo_test::LabMacText;

constexpr uint8_t kFill = mivo_test::kLabFill;

// Each call leaves the fake environment as it found it.
void ExpectBalanced(const FakeJni& fake) {
  EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
  EXPECT_EQ(fake.liveLocalRefs(), 0);
  EXPECT_EQ(fake.livePins(), 0);
  EXPECT_FALSE(fake.exceptionPending());
}

std::vector<FakeInterface> AsFake(const std::vector<LabLink>& links) {
  std::vector<FakeInterface> interfaces;
  for (const LabLink& link : links) interfaces.push_back({link.name, link.own, link.broadcast});
  return interfaces;
}

Discovery Discover(const std::vector<LabLink>& links, const std::string& id, int32_t timeoutMs) {
  FakeJni fake(AsFake(links));
  const Discovery r = mivo_test::TimedDiscover(fake.env(), id, timeoutMs, 6, kFill);
  ExpectBalanced(fake);
  return r;
}

class LabWithoutVm : public mivo_test::LabTest {};

// One device behind each of the three links, the third on a bridge: each is
// found with its own MAC address in the first round. Every device hears
// each discovery's first query and no second one.
TEST_F(LabWithoutVm, FindsTheDeviceBehindEachLink) {
  const Device one("dev1", {"--mac", LabMacText(0x11), "--id", "behind-pq1"});
  const Device two("dev2", {"--mac", LabMacText(0x22), "--id", "behind-pq2"});
  const Device three("dev3-1", {"--mac", LabMacText(0x33), "--id", "behind-pq3"});
  const Device* devices[] = {&one, &two, &three};
  const struct {
    const char* id;
    uint8_t mac;
  } cases[] = {{"behind-pq1", 0x11}, {"behind-pq2", 0x22}, {"behind-pq3", 0x33}};
  size_t calls = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Discovery r = Discover(mivo_test::LabLinks(), c.id, 2000);
    ++calls;
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, LabMac(c.mac));
    EXPECT_LT(r.ms, 160 + kSlackMs);
    for (const Device* device : devices) {
      EXPECT_EQ(device->WaitForQueries(calls, mivo_test::kReportHangGuardMs), calls);
    }
  }
  // The calls have returned: a second round's query would be in by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  for (const Device* device : devices) EXPECT_EQ(device->Queries().size(), calls);
}

// See the scenarios.
TEST_F(LabWithoutVm, NoAnswerEndsAtTheTimeoutAfterThreeQueriesPerLink) {
  mivo_test::NoAnswerEndsAtTheTimeoutAfterThreeQueriesPerLink(Discover);
}

TEST_F(LabWithoutVm, FoundInTheRoundWhoseQueryItAnswers) {
  mivo_test::FoundInTheRoundWhoseQueryItAnswers(Discover);
}

// Through the Java entry: the identifier arrives as a Java string and the
// MAC address goes back into the Java array. The entry converts the VM's
// modified UTF-8 to the standard UTF-8 that devices carry: identifier bytes
// from 0x80 up (unsigned plain char on ARM, signed on x86) and a
// supplementary character, whose surrogate pair becomes one 4-byte sequence.
TEST_F(LabWithoutVm, JavaEntryWritesBackTheMacAddressOfTheIdentifiersDevice) {
  const struct {
    const char* what;
    const char* modified;  // as the VM hands it over
    const char* standard;  // as the device carries it
    uint8_t mac;
  } cases[] = {
      {"ASCII", "pair-1", "pair-1", 0x11},
      {"bytes from 0x80 up", "caf\xC3\xA9-\xED\xA0\xBD\xED\xB8\x80", "caf\xC3\xA9-\xF0\x9F\x98\x80",
       0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Device device("dev2", {"--mac", LabMacText(c.mac), "--id", c.standard});
    FakeJni fake(AsFake(mivo_test::LabLinks()));
    jstring id = fake.NewArgumentString(c.modified);
    jbyteArray mac = fake.NewArgumentByteArray(std::vector<jbyte>(6, 0));
    EXPECT_EQ(Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(fake.env(), nullptr, 2000,
                                                                         mac, id),
              JNI_TRUE);
    const std::vector<jbyte> got = fake.ByteArrayContents(mac);
    EXPECT_EQ(Bytes(got.begin(), got.end()), LabMac(c.mac));
    fake.env()->DeleteLocalRef(mac);
    fake.env()->DeleteLocalRef(id);
    ExpectBalanced(fake);
  }
}

TEST_F(LabWithoutVm, AnOwnAddressThatIsNoUnicastLeavesTheSocketUnbound) {
  mivo_test::AnOwnAddressThatIsNoUnicastLeavesTheSocketUnbound(Discover);
}

// See the scenario for where it cannot run.
TEST_F(LabWithoutVm, TwoInterfacesOnOneSubnetEachQueryTheirOwnLink) {
  mivo_test::TwoInterfacesOnOneSubnetEachQueryTheirOwnLink(Discover);
}

}  // namespace
