// SPDX-License-Identifier: Apache-2.0
// One smoke case each of the network faults that scripts/netfaults.sh
// measures: lost queries, a delayed link and a crowded bridge. Their bounds
// follow from the faults themselves, so they cannot flake: a reply cannot
// come back sooner than the round trip, and a query that is dropped
// cannot be answered.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/lab_device.h"
#include "lab/timed_discovery.h"
#include "mivoquorvane.h"

namespace {

using mivo_test::Bytes;
using mivo_test::ConfigureHelper;
using mivo_test::Device;
using mivo_test::Discovery;
using mivo_test::Env;
using mivo_test::kSlackMs;
using mivo_test::TimedDiscover;

void Fault(const std::string& args) {
  const std::string command = std::string(MIVO_FAULTS_SCRIPT) + " " + args;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class Faults : public mivo_test::LabTest {
 protected:
  void Prepare() override { Env(); }
};

// The first two queries are dropped on their way in: only the third round
// can find the device.
TEST_F(Faults, LostQueriesLeaveItToALaterRound) {
  Device device("dev1", {"--mac", "02:00:00:00:00:11", "--id", "lossy"});
  ConfigureHelper("if=pq1,198.18.1.1,198.18.1.255");
  Fault("drop-first dev1 2");
  const Discovery r = TimedDiscover("lossy", 1000);
  Fault("clear-loss dev1");
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.out, (Bytes{2, 0, 0, 0, 0, 0x11}));
  EXPECT_GE(r.ms, 480);
  EXPECT_LE(r.ms, 480 + kSlackMs);
  EXPECT_EQ(device.WaitForQueries(1, 1000), 1u) << "the dropped queries never reached it";
}

// 150 ms each way: the reply to the first query arrives after the first
// round has ended, and is accepted in the second.
TEST_F(Faults, AReplySlowerThanTheFirstRoundIsAcceptedInTheNext) {
  Device device("dev3-1", {"--mac", "02:00:00:00:00:31", "--id", "slow"});
  ConfigureHelper("if=pq3,198.18.3.1,198.18.3.255");
  Fault("delay 1 150 0");
  // The device resolves the phone's address over the delayed link first.
  EXPECT_TRUE(TimedDiscover("slow", 3000).found);
  const Discovery r = TimedDiscover("slow", 3000);
  Fault("undelay 1");
  EXPECT_TRUE(r.found);
  EXPECT_GE(r.ms, 290);  // the filter keeps its own clock, to within a few ms
  EXPECT_LE(r.ms, 300 + kSlackMs);
}

// Every device on the bridge answers every query at once; the searched one
// is the last of them.
TEST_F(Faults, ACrowdedBridgeStillYieldsTheSearchedDevice) {
  const int count = std::atoi(std::getenv("MIVO_LAB_BRIDGE_DEVICES"));
  ASSERT_GE(count, 50);
  std::vector<std::unique_ptr<Device>> crowd;
  for (int k = 1; k < count; ++k) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "02:00:00:00:01:%02x", k);
    crowd.push_back(std::make_unique<Device>(
        "dev3-" + std::to_string(k),
        std::vector<std::string>{"--mac", mac, "--id", "other-" + std::to_string(k)}));
  }
  Device searched("dev3-" + std::to_string(count), {"--mac", "02:00:00:00:ff:ff", "--id", "me"});
  ConfigureHelper("if=pq3,198.18.3.1,198.18.3.255");
  for (int call = 0; call < 5; ++call) {
    SCOPED_TRACE(call);
    const Discovery r = TimedDiscover("me", 1000);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.out, (Bytes{2, 0, 0, 0, 0xff, 0xff}));
  }
}

}  // namespace
