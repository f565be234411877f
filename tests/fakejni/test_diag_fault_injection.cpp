// SPDX-License-Identifier: Apache-2.0
// The in-app report against a fake JNI environment that fails each of its
// failable calls in turn, the report's own and those of the table build it
// asks the library for: every run must balance its local references, pins
// and descriptors, break no JNI rule, and leave an exception pending only
// when the VM itself failed an allocation, with no report then.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../tools/tarq-diag/tarq_diag.h"
#include "fakejni/fake_jni.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::FailureMode;
using mivo_test::FakeJni;

// The VM's own allocations: a failure of one leaves its exception for the
// app. Everything else the report or the build survives or clears.
bool VmAllocation(const std::string& function) {
  return function == "GetStringUTFChars" || function == "NewIntArray" || function == "NewStringUTF";
}

int RunEveryFailure(FailureMode mode) {
  for (int n = 1;; ++n) {
    SCOPED_TRACE(testing::Message()
                 << "failing call " << n
                 << (mode == FailureMode::kPendingException ? " with an exception"
                                                            : " with a null result"));
    const int descriptors = mivo_test::OpenDescriptorCount();
    FakeJni fake({{"pq1", "198.18.1.1", "198.18.1.255"}, {"pq2", "198.18.2.1", "198.18.2.255"}});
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
      EXPECT_NE(text.find("\"interface\":\"pq2\""), std::string::npos) << text;
      return n;
    }
    if (testing::Test::HasFailure()) return n;
  }
}

TEST(DiagFaultInjection, EveryFailingCallBalances) {
  for (FailureMode mode : {FailureMode::kPendingException, FailureMode::kNullResult}) {
    const int runs = RunEveryFailure(mode);
    std::printf("%-18s %3d runs\n",
                mode == FailureMode::kPendingException ? "pending exception" : "null result", runs);
  }
}

}  // namespace
