// SPDX-License-Identifier: Apache-2.0
// Makes every failable JNI call of a scenario fail in turn, once with a
// pending exception and once with a plain null or false, and checks after
// each run that references, pins and descriptors balance, that the result
// and the exception state are the documented ones, and that no JNI call was
// made that an exception pending forbids. Runs under ASan and LSan.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fakejni/fake_jni.h"
#include "mivoquorvane.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::FailureMode;
using mivo_test::FakeInterface;
using mivo_test::FakeJni;

// What one run of a scenario reports.
struct Outcome {
  bool succeeded;
};

struct Scenario {
  std::string name;
  std::vector<FakeInterface> interfaces;
  // Runs the function under test and releases whatever it handed back.
  std::function<Outcome(FakeJni&)> run;
  // Whether a failure of this call may still end in success.
  std::function<bool(const FakeJni&)> mayStillSucceed;
  // Whether a failure of this call leaves its exception pending.
  std::function<bool(const FakeJni&)> leavesExceptionPending;
};

bool Never(const FakeJni&) { return false; }

// Runs the scenario once for every N until a run completes with no call
// failed; returns the number of runs.
int RunEveryFailure(const Scenario& s, FailureMode mode) {
  int runs = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message()
                 << s.name << ", failing call " << n
                 << (mode == FailureMode::kPendingException ? " with an exception"
                                                            : " with a null result"));
    const int descriptors = mivo_test::OpenDescriptorCount();
    FakeJni fake(s.interfaces);
    fake.FailCall(n, mode);
    const Outcome outcome = s.run(fake);
    ++runs;
    SCOPED_TRACE("failed call: " + fake.failedFunction());

    EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
    EXPECT_EQ(fake.liveLocalRefs(), 0);
    EXPECT_EQ(fake.livePins(), 0);
    EXPECT_EQ(mivo_test::OpenDescriptorCount(), descriptors);
    if (!fake.failed()) {
      EXPECT_TRUE(outcome.succeeded);
      EXPECT_FALSE(fake.exceptionPending());
      return runs;
    }
    if (!s.mayStillSucceed(fake)) {
      EXPECT_FALSE(outcome.succeeded);
    }
    const bool pendingExpected =
        mode == FailureMode::kPendingException && s.leavesExceptionPending(fake);
    EXPECT_EQ(fake.exceptionPending(), pendingExpected);
    if (testing::Test::HasFailure()) {
      return runs;  // one report per scenario is enough
    }
  }
}

Scenario StringScenario() {
  return {"myNewStringUTF",
          {},
          [](FakeJni& fake) {
            jstring made = myNewStringUTF(fake.env(), "wlan0");
            const bool ok = made != nullptr && fake.StringText(made) == "wlan0";
            fake.env()->DeleteLocalRef(made);
            return Outcome{ok};
          },
          Never,
          Never};
}

Scenario LookupScenario(int32_t kind) {
  return {"quorvaneGetMyAddress kind " + std::to_string(kind),
          {{"eth0", "198.18.1.1", "198.18.1.255"}},
          [kind](FakeJni& fake) {
            char out[16];
            std::memset(out, 'u', sizeof out);
            const int32_t result = quorvaneGetMyAddress(fake.env(), "eth0", out, kind);
            const char* expected = kind == 0 ? "198.18.1.1" : "198.18.1.255";
            if (result == 1) {
              EXPECT_STREQ(out, expected);
            } else {
              for (char c : out) EXPECT_EQ(c, 'u') << "a failed lookup wrote to its buffer";
            }
            return Outcome{result == 1};
          },
          Never,
          Never};
}

// Interfaces that no kernel knows by name; the second has no own address,
// so its socket stays unbound.
std::vector<FakeInterface> FakeInterfaces(int count) {
  std::vector<FakeInterface> list;
  for (int i = 0; i < count; ++i) {
    const std::string net = "198.18." + std::to_string(i % 250 + 1);
    list.push_back({"fake" + std::to_string(i), i == 1 ? "" : "127.0.0.1", net + ".255"});
  }
  return list;
}

Scenario TableScenario(int interfaces) {
  return {"table of " + std::to_string(interfaces), FakeInterfaces(interfaces),
          [interfaces](FakeJni& fake) {
            fake.ExpectTableBuild();
            TarqBroadcastInfo* table = nullptr;
            int32_t count = -1;
            const int32_t result =
                quorvaneCreateTarqBroadcastInfo(fake.env(), "255.255.255.255", &table, &count);
            if (result == 1) {
              EXPECT_EQ(count, interfaces);
              for (int32_t i = 0; i < count; ++i) {
                EXPECT_GE(table[i].sock, 0);
                EXPECT_NE(table[i].addrInfo, nullptr);
              }
              quorvaneDestroyTarqBroadcastInfo(table, count);
            } else {
              EXPECT_EQ(table, nullptr);
              EXPECT_EQ(count, -1);
            }
            return Outcome{result == 1};
          },
          // A failed address lookup only leaves the socket unbound, or the
          // destination at the limited broadcast address.
          [](const FakeJni& fake) { return fake.failedInsideLookup(); },
          // The VM's own allocation failures stay pending for the caller.
          [](const FakeJni& fake) {
            return !fake.failedInsideLookup() && (fake.failedFunction() == "NewIntArray" ||
                                                  fake.failedFunction() == "GetStringUTFChars");
          }};
}

// The Java entry with a helper that reports no interfaces: the discovery
// fails at its table build, so nothing is ever sent. What remains are the
// entry's own pins, which must be released and the array written back on
// every path.
Scenario JavaEntryScenario() {
  return {"Java entry, no interfaces",
          {},
          [](FakeJni& fake) {
            const std::vector<jbyte> before = {1, 2, 3, 4, 5, 6};
            jstring id = fake.NewArgumentString("pair-1");
            jbyteArray mac = fake.NewArgumentByteArray(before);
            const jboolean found = Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
                fake.env(), nullptr, 1000, mac, id);
            EXPECT_EQ(found, JNI_FALSE);
            EXPECT_EQ(fake.ByteArrayContents(mac), before);
            fake.env()->DeleteLocalRef(mac);
            fake.env()->DeleteLocalRef(id);
            // The build never succeeds here; a clean run is one with no
            // injected failure.
            return Outcome{!fake.failed()};
          },
          Never,
          // A failed pin's exception, and the VM's failed allocation in the
          // build, reach the Java caller.
          [](const FakeJni& fake) {
            return fake.failedFunction() == "GetStringUTFChars" ||
                   fake.failedFunction() == "GetByteArrayElements" ||
                   fake.failedFunction() == "NewIntArray";
          }};
}

TEST(FaultInjection, EveryFailingCallBalances) {
  std::vector<Scenario> scenarios = {StringScenario(),   LookupScenario(0), LookupScenario(1),
                                     TableScenario(1),   TableScenario(2),  TableScenario(3),
                                     JavaEntryScenario()};
  int total = 0;
  for (const Scenario& s : scenarios) {
    for (FailureMode mode : {FailureMode::kPendingException, FailureMode::kNullResult}) {
      const int runs = RunEveryFailure(s, mode);
      total += runs;
      std::printf("%-32s %-18s %3d runs\n", s.name.c_str(),
                  mode == FailureMode::kPendingException ? "pending exception" : "null result",
                  runs);
    }
  }
  std::printf("fault-injection runs in all: %d\n", total);
}

// The build holds a local reference per interface at once, so it asks the
// VM for room first; the fake refuses what ART up to 7.1 refuses, and flags
// any reference made beyond what was granted.
TEST(FaultInjection, TableBuildEnsuresRoomForItsLocalReferences) {
  const struct {
    int interfaces;
    bool built;
  } cases[] = {{1, true}, {3, true}, {200, true}, {600, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.interfaces << " interfaces");
    const int descriptors = mivo_test::OpenDescriptorCount();
    FakeJni fake(FakeInterfaces(c.interfaces));
    fake.ExpectTableBuild();
    TarqBroadcastInfo* table = nullptr;
    int32_t count = -1;
    const int32_t result =
        quorvaneCreateTarqBroadcastInfo(fake.env(), "255.255.255.255", &table, &count);
    EXPECT_EQ(result == 1, c.built);
    if (result == 1) {
      EXPECT_EQ(count, c.interfaces);
      quorvaneDestroyTarqBroadcastInfo(table, count);
      EXPECT_GE(fake.peakLocalRefs(), c.interfaces);
    } else {
      // A refused request fails the build before any interface is fetched.
      EXPECT_LT(fake.peakLocalRefs(), mivo_test::kGuaranteedLocalRefs);
    }
    EXPECT_LE(fake.peakLocalRefs(), fake.localCapacity());
    EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
    EXPECT_FALSE(fake.exceptionPending()) << "the refusal is the library's own to clear";
    EXPECT_EQ(fake.liveLocalRefs(), 0);
    EXPECT_EQ(fake.livePins(), 0);
    EXPECT_EQ(mivo_test::OpenDescriptorCount(), descriptors);
  }
}

// A native caller may call in with an exception already pending. JNI
// allows almost nothing then (Android's CheckJNI aborts the app on a
// FindClass), and the exception is the caller's: each function that takes
// a JNIEnv, but the string helper, fails at once, asks only whether one is
// pending, and leaves it pending.
TEST(FaultInjection, AnExceptionPendingAtEntryStaysTheCallersAndEndsTheCall) {
  const std::vector<FakeInterface> oneInterface = {{"eth0", "198.18.1.1", "198.18.1.255"}};
  const struct {
    const char* name;
    std::function<bool(FakeJni&)> call;  // true when the call succeeded
  } cases[] = {
      {"quorvaneGetMyAddress",
       [](FakeJni& fake) {
         char out[16] = "untouched";
         const bool ok = quorvaneGetMyAddress(fake.env(), "eth0", out, 0) == 1;
         EXPECT_STREQ(out, "untouched");
         return ok;
       }},
      {"quorvaneGetMyIP",
       [](FakeJni& fake) {
         char out[16] = {};
         return quorvaneGetMyIP(fake.env(), "eth0", out) == 1;
       }},
      {"quorvaneGetMyBroadcastAddress",
       [](FakeJni& fake) {
         char out[16] = {};
         return quorvaneGetMyBroadcastAddress(fake.env(), "eth0", out) == 1;
       }},
      {"quorvaneCreateTarqBroadcastInfo",
       [](FakeJni& fake) {
         TarqBroadcastInfo* table = nullptr;
         int32_t count = -1;
         const bool ok =
             quorvaneCreateTarqBroadcastInfo(fake.env(), "255.255.255.255", &table, &count) == 1;
         EXPECT_EQ(table, nullptr);
         EXPECT_EQ(count, -1);
         if (ok) quorvaneDestroyTarqBroadcastInfo(table, count);
         return ok;
       }},
      {"GetMacAddressWithDirectedBroadcastAddress",
       [](FakeJni& fake) {
         uint8_t out[6] = {};
         return GetMacAddressWithDirectedBroadcastAddress(fake.env(), "pair-1", out, sizeof out,
                                                          1000);
       }},
      {"the Java entry",
       [](FakeJni& fake) {
         const std::vector<jbyte> before = {1, 2, 3, 4, 5, 6};
         jstring id = fake.NewArgumentString("pair-1");
         jbyteArray mac = fake.NewArgumentByteArray(before);
         const bool ok = Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
                             fake.env(), nullptr, 1000, mac, id) == JNI_TRUE;
         EXPECT_EQ(fake.ByteArrayContents(mac), before);
         // The test's own clean-up is not the library's call.
         const std::vector<std::string> calls = fake.calls();
         fake.env()->DeleteLocalRef(mac);
         fake.env()->DeleteLocalRef(id);
         EXPECT_EQ(calls, (std::vector<std::string>{"ExceptionOccurred", "DeleteLocalRef"}));
         return ok;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int descriptors = mivo_test::OpenDescriptorCount();
    FakeJni fake(oneInterface);
    fake.SetPendingException();
    EXPECT_FALSE(c.call(fake));
    EXPECT_EQ(fake.pendingException(), "earlier") << "the caller's exception is gone";
    if (std::string(c.name) != "the Java entry") {
      EXPECT_EQ(fake.calls(), (std::vector<std::string>{"ExceptionOccurred", "DeleteLocalRef"}));
    }
    EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
    EXPECT_EQ(fake.liveLocalRefs(), 0);
    EXPECT_EQ(fake.livePins(), 0);
    EXPECT_EQ(mivo_test::OpenDescriptorCount(), descriptors);
  }
}

// An exception pending before the call is dropped, and the string made.
TEST(FaultInjection, MyNewStringUtfClearsAnEarlierException) {
  FakeJni fake({});
  fake.SetPendingException();
  jstring made = myNewStringUTF(fake.env(), "x");
  EXPECT_FALSE(fake.exceptionPending());
  EXPECT_EQ(fake.StringText(made), "x");
  fake.env()->DeleteLocalRef(made);
  EXPECT_TRUE(fake.violations().empty());
}

}  // namespace
