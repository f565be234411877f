// SPDX-License-Identifier: Apache-2.0
// The in-app report against a fake JNI environment that fails each of its
// failable calls in turn, the report's own and those of the table build it
// asks the library for: every run must balance its local references, pins
// and descriptors, break no JNI rule, and leave an exception pending only
// when the VM itself failed an allocation, with no report then. The same
// for each way the app's helper may get its part wrong, which the report
// retraces with calls of its own: each of those may fail too.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../tools/tarq-diag/tarq_diag.h"
#include "fakejni/fake_jni.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::FailureMode;
using mivo_test::FakeHelperFaults;
using mivo_test::FakeJni;

// A helper and what the report must say of it when no call fails.
struct HelperCase {
  const char* name;
  FakeHelperFaults faults;
  const char* says;  // a piece of the report
};

FakeHelperFaults Faults(void (*set)(FakeHelperFaults*)) {
  FakeHelperFaults faults;
  set(&faults);
  return faults;
}

const HelperCase kHelperCases[] = {
    {"a sound helper", {}, "\"interface\":\"pq2\""},
    {"no helper class", Faults([](FakeHelperFaults* f) { f->classMissing = true; }),
     "\"cause\":\"helper-class-missing\""},
    {"a method missing",
     Faults([](FakeHelperFaults* f) { f->missingMethod = "createNetworkInterfaceArray"; }),
     "\"cause\":\"helper-method-missing\",\"why\":\"NetIFInfo has no static method "
     "createNetworkInterfaceArray with the JNI signature ([Ljava/net/NetworkInterface;I)Z"},
    {"the count throws",
     Faults([](FakeHelperFaults* f) { f->throwsIn = "getTargetSmartDeviceNetIfNum"; }),
     "\"exception\":\"java.lang.IllegalStateException: scripted failure in "
     "getTargetSmartDeviceNetIfNum\""},
    {"a name throws", Faults([](FakeHelperFaults* f) { f->throwsIn = "getNetworkInterfaceName"; }),
     "\"cause\":\"helper-threw\""},
    {"the fill is false",
     Faults([](FakeHelperFaults* f) { f->falseIn = "createNetworkInterfaceArray"; }),
     "\"cause\":\"helper-returned-false\""},
    {"a null name", Faults([](FakeHelperFaults* f) { f->nullName = 1; }),
     "\"cause\":\"helper-returned-null\""},
    {"a null element", Faults([](FakeHelperFaults* f) { f->nullElement = 1; }),
     "\"cause\":\"helper-count-mismatch\""},
    {"a negative count", Faults([](FakeHelperFaults* f) { f->negativeCount = true; }),
     "\"cause\":\"helper-count-mismatch\""},
};

// The VM's own allocations: a failure of one leaves its exception for the
// app. Everything else the report or the build survives or clears.
bool VmAllocation(const std::string& function) {
  return function == "GetStringUTFChars" || function == "NewIntArray" || function == "NewStringUTF";
}

int RunEveryFailure(FailureMode mode, const HelperCase& helper) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message()
                 << "failing call " << n
                 << (mode == FailureMode::kPendingException ? " with an exception"
                                                            : " with a null result"));
    const int descriptors = mivo_test::OpenDescriptorCount();
    FakeJni fake({{"pq1", "198.18.1.1", "198.18.1.255"}, {"pq2", "198.18.2.1", "198.18.2.255"}});
    fake.ScriptHelper(helper.faults);
    fake.ExpectTableBuild();
    fake.FailCall(n, mode);
    jstring id = fake.NewArgumentString("probe-id");
    jstring report = Java_com_kavro_quorvane_TarqDiagnostics_report(fake.env(), nullptr, 0, id);
    SCOPED_TRACE("failed call: " + fake.failedFunction());
    const std::string text = report != nullptr ? fake.StringText(report) : "";
    fake.env()->DeleteLocalRef(report);
    fake.env()->DeleteLocalRef(id);

    EXPECT_TRUE(fake.violations().empty()) << fake.violations().front();
    EXPECT_EQ(fake.liveLocalRefs(), 0);
    EXPECT_EQ(fake.livePins(), 0);
    EXPECT_EQ(mivo_test::OpenDescriptorCount(), descriptors);
    if (report != nullptr) {
      EXPECT_EQ(text.front(), '[');
      EXPECT_EQ(text.back(), ']');
      EXPECT_NE(text.find("{\"event\":\"result\""), std::string::npos) << text;
      EXPECT_FALSE(fake.exceptionPending()) << "a report with an exception pending";
    } else {
      // No report only when the VM failed an allocation: the pin of the
      // identifier, the build's array, or the report's own string.
      EXPECT_TRUE(fake.failed() && VmAllocation(fake.failedFunction()));
    }
    if (fake.exceptionPending()) {
      EXPECT_TRUE(mode == FailureMode::kPendingException && VmAllocation(fake.failedFunction()));
    }
    if (!fake.failed()) {
      EXPECT_NE(text.find(helper.says), std::string::npos) << text;
      return n;
    }
    if (testing::Test::HasFailure()) return n;
  }
}

TEST(DiagFaultInjection, EveryFailingCallBalances) {
  for (const HelperCase& helper : kHelperCases) {
    SCOPED_TRACE(helper.name);
    for (FailureMode mode : {FailureMode::kPendingException, FailureMode::kNullResult}) {
      const int runs = RunEveryFailure(mode, helper);
      std::printf("%-18s %-18s %3d runs\n", helper.name,
                  mode == FailureMode::kPendingException ? "pending exception" : "null result",
                  runs);
    }
  }
}

}  // namespace
