// SPDX-License-Identifier: Apache-2.0
// Makes every failable JNI call of a scenario fail in turn, once with a
// pending exception and once with a plain null or false, and checks after
// each run that references, pins and descriptors balance, that the result
// and the exception state are the documented ones, and that no JNI call was
// made that an exception pending forbids. Runs under ASan and LSan. The
// in-app report's row sends its queries, so it runs inside the private test
// network only (FaultInjectionInLab, the CTest diag-fault-injection).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../tools/tarq-diag/tarq_diag.h"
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

// Runs every scenario of `scenarios` with each failing call in turn, in
// both modes, and prints how many runs each took.
void RunEveryFailureOfEach(const std::vector<Scenario>& scenarios, const char* what) {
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
  std::printf("%s runs in all: %d\n", what, total);
}

TEST(FaultInjection, EveryFailingCallBalances) {
  RunEveryFailureOfEach({StringScenario(), LookupScenario(0), LookupScenario(1), TableScenario(1),
                         TableScenario(2), TableScenario(3), JavaEntryScenario()},
                        "fault-injection");
}

bool Always(const FakeJni&) { return true; }

// The VM's own allocations whose failure the in-app report leaves pending
// for the app, with no report: the pin of the identifier or of an
// interface's name, the build's count array, the report's own string. A
// failed pin of an address the helper returned is the lookup's to clear.
bool ReportLeavesPending(const FakeJni& fake) {
  const std::string function = fake.failedFunction();
  return function == "NewIntArray" || function == "NewStringUTF" ||
         (function == "GetStringUTFChars" && !fake.failedInsideLookup());
}

// A helper the in-app report meets, and a piece of what the report must say
// of it when no call fails. The report retraces a helper the library could
// not use with calls of its own, and each of those may fail too.
struct HelperCase {
  const char* name;
  mivo_test::FakeHelperFaults faults;
  const char* says;
};

mivo_test::FakeHelperFaults Faults(void (*set)(mivo_test::FakeHelperFaults*)) {
  mivo_test::FakeHelperFaults faults;
  set(&faults);
  return faults;
}

const HelperCase kHelperCases[] = {
    {"a sound helper", {}, "\"interface\":\"pq2\""},
    {"no helper class", Faults([](mivo_test::FakeHelperFaults* f) { f->classMissing = true; }),
     "\"cause\":\"helper-class-missing\""},
    {"a method missing", Faults([](mivo_test::FakeHelperFaults* f) {
       f->missingMethod = "createNetworkInterfaceArray";
     }),
     "\"cause\":\"helper-method-missing\",\"why\":\"NetIFInfo has no static method "
     "createNetworkInterfaceArray with the JNI signature ([Ljava/net/NetworkInterface;I)Z"},
    {"the count throws",
     Faults([](mivo_test::FakeHelperFaults* f) { f->throwsIn = "getTargetSmartDeviceNetIfNum"; }),
     "\"exception\":\"java.lang.IllegalStateException: scripted failure in "
     "getTargetSmartDeviceNetIfNum\""},
    {"a name throws",
     Faults([](mivo_test::FakeHelperFaults* f) { f->throwsIn = "getNetworkInterfaceName"; }),
     "\"cause\":\"helper-threw\""},
    {"the fill is false",
     Faults([](mivo_test::FakeHelperFaults* f) { f->falseIn = "createNetworkInterfaceArray"; }),
     "\"cause\":\"helper-returned-false\""},
    {"a null name", Faults([](mivo_test::FakeHelperFaults* f) { f->nullName = 1; }),
     "\"cause\":\"helper-returned-null\""},
    {"a null element", Faults([](mivo_test::FakeHelperFaults* f) { f->nullElement = 1; }),
     "\"cause\":\"helper-count-mismatch\""},
    {"a negative count", Faults([](mivo_test::FakeHelperFaults* f) { f->negativeCount = true; }),
     "\"cause\":\"helper-count-mismatch\""},
};

// The in-app report, with the table build it asks the library for, beside
// `helper`: a JSON array that ends with the result, or no report only when
// the VM failed an allocation. Whatever else fails, a report comes, without
// an exception.
//
// Beside a sound helper, that holds for each failed call by its function
// alone. Beside a faulty one, the report retraces the helper after the
// build failed, and its own calls may fail the same VM allocations, which
// it clears: there an exception stays pending exactly when no report came,
// and no report comes unless a VM allocation failed.
Scenario DiagReportScenario(const HelperCase& helper) {
  const bool soundHelper = std::strcmp(helper.name, kHelperCases[0].name) == 0;
  auto noReport = std::make_shared<bool>(false);
  std::function<bool(const FakeJni&)> leavesPending = ReportLeavesPending;
  if (!soundHelper) {
    leavesPending = [noReport](const FakeJni&) { return *noReport; };
  }
  return {std::string("in-app report, ") + helper.name,
          {{"pq1", "198.18.1.1", "198.18.1.255"}, {"pq2", "198.18.2.1", "198.18.2.255"}},
          [&helper, noReport](FakeJni& fake) {
            fake.ScriptHelper(helper.faults);
            fake.ExpectTableBuild();
            jstring id = fake.NewArgumentString("probe-id");
            jstring report =
                Java_com_kavro_quorvane_TarqDiagnostics_report(fake.env(), nullptr, 0, id);
            const std::string text = report != nullptr ? fake.StringText(report) : "";
            fake.env()->DeleteLocalRef(report);
            fake.env()->DeleteLocalRef(id);
            *noReport = report == nullptr;
            if (report == nullptr) {
              EXPECT_TRUE(fake.failed() && ReportLeavesPending(fake)) << "no report";
              return Outcome{false};
            }
            EXPECT_EQ(text.front(), '[');
            EXPECT_EQ(text.back(), ']');
            EXPECT_NE(text.find("{\"event\":\"result\""), std::string::npos) << text;
            EXPECT_FALSE(fake.exceptionPending()) << "a report with an exception pending";
            if (!fake.failed()) {
              EXPECT_NE(text.find(helper.says), std::string::npos) << text;
            }
            return Outcome{true};
          },
          Always,
          leavesPending};
}

// The scenarios that send their queries.
class FaultInjectionInLab : public mivo_test::LabTest {};

TEST_F(FaultInjectionInLab, EveryFailingCallBalances) {
  std::vector<Scenario> scenarios;
  for (const HelperCase& helper : kHelperCases) scenarios.push_back(DiagReportScenario(helper));
  RunEveryFailureOfEach(scenarios, "in-lab fault-injection");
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

// Whether `wanted` occurs in `calls` in its order, other calls between.
bool InOrder(const std::vector<std::string>& calls, const std::vector<std::string>& wanted) {
  size_t next = 0;
  for (const std::string& call : calls) {
    if (next < wanted.size() && call == wanted[next]) ++next;
  }
  return next == wanted.size();
}

// A clean run of each scenario makes the calls its contract orders, in that
// order: the Java entry asks whether a native caller left an exception
// pending, pins the identifier, then the array, then asks its
// length, and after the discovery releases the characters before it writes
// the array back; the lookups pin the helper's answer and release it.
TEST(FaultInjection, CleanRunsMakeTheirCallsInOrder) {
  const struct {
    Scenario scenario;
    std::vector<std::string> calls;
  } cases[] = {
      {JavaEntryScenario(),
       {"ExceptionOccurred", "GetStringUTFChars", "GetByteArrayElements", "GetArrayLength",
        "FindClass com/kavro/quorvane/NetIFInfo", "ReleaseStringUTFChars",
        "ReleaseByteArrayElements"}},
      {LookupScenario(1),
       {"FindClass com/kavro/quorvane/NetIFInfo", "GetStaticMethodID getMyAddress", "NewStringUTF",
        "CallStaticObjectMethod getMyAddress", "GetStringUTFChars", "ReleaseStringUTFChars"}},
      {TableScenario(1),
       {"NewIntArray", "CallStaticBooleanMethod getTargetSmartDeviceNetIfNum",
        "GetIntArrayElements", "NewObjectArray",
        "CallStaticBooleanMethod createNetworkInterfaceArray", "GetObjectArrayElement",
        "ReleaseIntArrayElements", "CallStaticObjectMethod getNetworkInterfaceName",
        "GetStringUTFChars", "CallStaticObjectMethod getMyAddress", "ReleaseStringUTFChars"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario.name);
    FakeJni fake(c.scenario.interfaces);
    c.scenario.run(fake);
    EXPECT_FALSE(fake.failed());
    EXPECT_TRUE(InOrder(fake.calls(), c.calls)) << testing::PrintToString(fake.calls());
    // The Java entry's pins come before any other call, its releases last
    // but for the arguments the test itself deletes.
    if (c.scenario.name == JavaEntryScenario().name) {
      const std::vector<std::string>& calls = fake.calls();
      ASSERT_GE(calls.size(), 5u);
      EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
                (std::vector<std::string>{"ExceptionOccurred", "GetStringUTFChars",
                                          "GetByteArrayElements", "GetArrayLength"}));
      EXPECT_EQ(std::vector<std::string>(calls.end() - 4, calls.end() - 2),
                (std::vector<std::string>{"ReleaseStringUTFChars", "ReleaseByteArrayElements"}));
    }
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
