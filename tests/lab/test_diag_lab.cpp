// SPDX-License-Identifier: Apache-2.0
// The in-app report against devices in the private test network, in a real
// VM: for each reason a device goes unfound, the report must name it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../tools/tarq-diag/tarq_diag.h"
#include "jvm/jvm_harness.h"
#include "lab/lab_device.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::Env;

constexpr char kPq1[] = "if=pq1,198.18.1.1,198.18.1.255";
constexpr char kPq2[] = "if=pq2,198.18.2.1,198.18.2.255";
constexpr char kDropQueries[] =
    "printf 'table ip nosend {\\n chain output {\\n  type filter hook output priority 0\\n"
    "  udp dport 3289 drop\\n }\\n}\\n' | nft -f -";

// Runs the report as the app would call it, and checks that it leaves no
// exception and no descriptor behind.
std::string Report(int timeoutMs, const char* id) {
  JNIEnv* env = Env();
  const int descriptors = mivo_test::OpenDescriptorCount();
  jstring idString = id != nullptr ? env->NewStringUTF(id) : nullptr;
  jstring report =
      Java_com_kavro_quorvane_TarqDiagnostics_report(env, nullptr, timeoutMs, idString);
  EXPECT_FALSE(mivo_test::TakePendingException());
  EXPECT_EQ(mivo_test::OpenDescriptorCount(), descriptors);
  std::string text;
  if (report != nullptr) {
    const char* chars = env->GetStringUTFChars(report, nullptr);
    text = chars;
    env->ReleaseStringUTFChars(report, chars);
    env->DeleteLocalRef(report);
  }
  if (idString != nullptr) env->DeleteLocalRef(idString);
  return text;
}

// Whether the text is one JSON array, as a strict JSON reader sees it: one
// that refuses a lone surrogate escape, a decimal comma, or anything else
// outside the grammar (tests/support/strict_json.pl).
bool IsJsonArray(const std::string& text) {
  char path[] = "/tmp/diag-report-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const std::string check = std::string("perl ") + MIVO_STRICT_JSON + " --array " + path;
  const bool ok = written && std::system(check.c_str()) == 0;
  unlink(path);
  return ok;
}

struct Case {
  const char* name;
  const char* helper;
  std::vector<std::string> device;  // tarq-device's options in dev1; empty: none
  bool dropQueries;                 // an output rule drops UDP to port 3289
  const char* cause;
  const char* alsoSays;  // a piece of the event that shows the cause
};

class DiagReport : public testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(mivo_test::InsideLab()) << "run through tests/netlab/netlab.sh";
  }
};

TEST_P(DiagReport, NamesTheCause) {
  const Case& c = GetParam();
  mivo_test::ConfigureHelper(c.helper);
  std::unique_ptr<mivo_test::Device> device;
  if (!c.device.empty()) device = std::make_unique<mivo_test::Device>("dev1", c.device);
  if (c.dropQueries) ASSERT_EQ(std::system(kDropQueries), 0);
  const std::string report = Report(600, "probe-id");
  if (c.dropQueries) ASSERT_EQ(std::system("nft delete table ip nosend"), 0);
  std::printf("report (%s): %s\n", c.name, report.c_str());
  EXPECT_TRUE(IsJsonArray(report)) << report;
  EXPECT_NE(report.find(std::string("\"cause\":\"") + c.cause + "\""), std::string::npos) << report;
  EXPECT_NE(report.find(c.alsoSays), std::string::npos) << report;
  EXPECT_EQ(report.rfind("{\"event\":\"result\"", 0) == std::string::npos &&
                report.find("{\"event\":\"result\"") != std::string::npos,
            true);
}

const std::vector<std::string> kDevice = {"--mac", "02:00:00:00:00:11", "--id", "probe-id"};

std::vector<std::string> DeviceWith(std::vector<std::string> extra) {
  std::vector<std::string> args = kDevice;
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

INSTANTIATE_TEST_SUITE_P(
    EachCase, DiagReport,
    testing::Values(
        Case{"no usable interface", "", {}, false, "no-usable-interface", "\"interfaces\":[]"},
        Case{"another identifier", kPq1, DeviceWith({"--id", "someone-else"}), false,
             "other-identifier", "\"id\":\"someone-else\""},
        Case{"answers to port 3289", kPq1, DeviceWith({"--reply-port", "3289"}), false,
             "fixed-port-answer", "{\"event\":\"fixed-port\""},
        Case{"a malformed reply", kPq1, DeviceWith({"--before", "bytes6-9", "--no-answer"}), false,
             "malformed-replies", "\"rule\":\"echoed-bytes-differ\""},
        Case{"sends refused", kPq1, kDevice, true, "sends-refused",
             "{\"event\":\"send-error\",\"round\":1,\"interface\":\"pq1\""},
        Case{"found", kPq1, kDevice, false, "found", "\"match\":true"}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A report of the table the app's helper gives: an interface whose name is
// longer than a table entry holds is reported under its stored name, and an
// identifier beyond U+FFFF is compared in its 4-byte form, as a real call
// compares it, and reported as JSON escapes.
TEST(DiagReportIdentifier, ComparesAsARealCallDoes) {
  ASSERT_TRUE(mivo_test::InsideLab());
  mivo_test::ConfigureHelper(kPq1);
  // U+1F4E1 in standard UTF-8 (the device) and in modified UTF-8 (Java).
  const mivo_test::Device device("dev1", {"--id-hex", "6964f09f93a1"});
  const std::string report = Report(600, "id\xed\xa0\xbd\xed\xb3\xa1");
  EXPECT_TRUE(IsJsonArray(report)) << report;
  EXPECT_NE(report.find("\"id\":\"id\\ud83d\\udce1\",\"id_hex\":\"6964f09f93a1\",\"match\":true"),
            std::string::npos)
      << report;
}

// A device's identifier that is not UTF-8 comes back as the replacement
// character in the text, and exactly in hex: one byte from a device must
// not make a strict JSON reader refuse the whole report.
TEST(DiagReportIdentifier, AnIllFormedIdentifierKeepsTheReportJson) {
  ASSERT_TRUE(mivo_test::InsideLab());
  mivo_test::ConfigureHelper(kPq1);
  const struct {
    const char* hex;
    const char* json;
  } cases[] = {
      {"636166e9", "\"id\":\"caf\\ufffd\",\"id_hex\":\"636166e9\""},
      {"eda080ff", "\"id\":\"\\ufffd\\ufffd\\ufffd\\ufffd\",\"id_hex\":\"eda080ff\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    const mivo_test::Device device("dev1", {"--id-hex", c.hex});
    const std::string report = Report(600, "probe-id");
    EXPECT_TRUE(IsJsonArray(report)) << report;
    EXPECT_NE(report.find(c.json), std::string::npos) << report;
  }
}

// The verdicts of each datagram event in a run's JSON, in order: from
// "verdict" to the end of the event.
std::vector<std::string> Verdicts(const std::string& json) {
  std::vector<std::string> verdicts;
  for (size_t at = json.find("{\"event\":\"datagram\""); at != std::string::npos;
       at = json.find("{\"event\":\"datagram\"", at + 1)) {
    const size_t verdict = json.find("\"verdict\"", at);
    verdicts.push_back(json.substr(verdict, json.find('}', verdict) - verdict));
  }
  return verdicts;
}

std::string ProbeJson(const std::string& args) {
  std::string out;
  FILE* probe = popen((std::string(MIVO_TARQ_PROBE) + " --json " + args).c_str(), "r");
  if (probe == nullptr) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, probe)) > 0) out.append(buffer, n);
  pclose(probe);
  return out;
}

// The report and the command-line probe run one core: on the same device
// behaviour their verdicts are the same, datagram by datagram.
TEST(DiagReportAndProbe, AgreeOnEveryDatagram) {
  ASSERT_TRUE(mivo_test::InsideLab());
  mivo_test::ConfigureHelper(kPq1);
  const mivo_test::Device device("dev1", DeviceWith({"--before", "echo,len87,huge,other-id"}));
  const std::vector<std::string> report = Verdicts(Report(600, "probe-id"));
  const std::vector<std::string> probe =
      Verdicts(ProbeJson("--interface pq1 --id probe-id --timeout 600 --first"));
  ASSERT_EQ(report.size(), 5u);
  EXPECT_EQ(report, probe);
  EXPECT_EQ(report.back(),
            "\"verdict\":\"pairing-answer\",\"mac\":\"02:00:00:00:00:11\",\"id\":\"probe-id\","
            "\"id_hex\":\"70726f62652d6964\",\"match\":true");
}

// How often `piece` occurs in `text`.
size_t Occurrences(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Without an identifier the report is the "which devices are here?" view:
// it waits the whole timeout and lists each device once, whenever it
// answered. dev-b answers 60 ms after dev-a, past the point where a report
// that stopped at the first answer would have ended. The checks hold
// whichever device is heard first.
TEST(DiagListing, ListsEveryDeviceOnceForTheWholeTimeout) {
  ASSERT_TRUE(mivo_test::InsideLab());
  mivo_test::ConfigureHelper(std::string(kPq1) + ";" + kPq2);
  const mivo_test::Device a("dev1", {"--mac", "02:00:00:00:00:a1", "--id", "dev-a"});
  const mivo_test::Device b("dev2",
                            {"--mac", "02:00:00:00:00:b2", "--id", "dev-b", "--delay-ms", "60"});
  const auto start = std::chrono::steady_clock::now();
  const std::string report = Report(1000, nullptr);
  const double ms = MsSince(start);
  std::printf("report (listing): %s\n", report.c_str());
  EXPECT_TRUE(IsJsonArray(report)) << report;
  EXPECT_EQ(Occurrences(report, "{\"event\":\"device\""), 2u) << report;
  // Three rounds, one answer to each: dev-b's last comes 60 ms after the
  // last query, well inside the 520 ms that round 3 waits.
  EXPECT_NE(report.find("{\"event\":\"device\",\"mac\":\"02:00:00:00:00:a1\",\"id\":\"dev-a\","
                        "\"id_hex\":\"6465762d61\",\"from\":\"198.18.1.2\",\"port\":3289,"
                        "\"interface\":\"pq1\",\"address\":\"198.18.1.1\",\"answers\":3}"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("{\"event\":\"device\",\"mac\":\"02:00:00:00:00:b2\",\"id\":\"dev-b\","
                        "\"id_hex\":\"6465762d62\",\"from\":\"198.18.2.2\",\"port\":3289,"
                        "\"interface\":\"pq2\",\"address\":\"198.18.2.1\",\"answers\":3}"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("\"result\":\"answered\",\"exit\":0,\"cause\":\"devices-answered\","
                        "\"why\":\"2 devices answered, each listed once\",\"devices\":2,"
                        "\"unlisted_answers\":0"),
            std::string::npos)
      << report;
  // The last round waits out the timeout (less the whole milliseconds it
  // rounds down).
  EXPECT_GE(ms, 999) << "the report ended before its timeout";
}

// The report counts its timeout from the call's start, as a call does, so
// a slow helper shortens its last round instead of adding to it: with a
// helper that takes 1000 ms, a 2000 ms report ends near 2000 ms, not 3000.
TEST(DiagTiming, CountsTheTimeoutFromTheCallsStart) {
  ASSERT_TRUE(mivo_test::InsideLab());
  mivo_test::ConfigureHelper(std::string("sleep=getTargetSmartDeviceNetIfNum,1000;") + kPq1);
  const auto start = std::chrono::steady_clock::now();
  const std::string report = Report(2000, "probe-id");
  const double ms = MsSince(start);
  EXPECT_NE(report.find("\"cause\":\"silent-or-unreachable\""), std::string::npos) << report;
  EXPECT_GE(ms, 1999);
  // Time is what is measured here: the bound leaves the scheduler 500 ms,
  // and the fault it catches adds 1000.
  EXPECT_LT(ms, 2500) << "the timeout counted from after the table was built";
}

// Every entry of the table is queried, as a call queries it, however many
// the helper reports: here the device answers on the 71st.
TEST(DiagTable, QueriesEveryEntry) {
  ASSERT_TRUE(mivo_test::InsideLab());
  std::string helper;
  for (int i = 0; i < 70; ++i) helper += std::string(kPq1) + ";";
  mivo_test::ConfigureHelper(helper + kPq2);
  const mivo_test::Device device("dev2", kDevice);
  const std::string report = Report(600, "probe-id");
  EXPECT_EQ(Occurrences(report, "{\"event\":\"summary\""), 71u);
  EXPECT_NE(report.find("{\"event\":\"summary\",\"interface\":\"pq2\""), std::string::npos);
  EXPECT_NE(report.find("\"cause\":\"found\""), std::string::npos) << report;
}

// A VM sets the process's locale from the environment, and a decimal-comma
// locale would turn "ms":0.4 into "ms":0,4, which is not JSON. The VM must
// start in that locale, so this test runs alone in its process
// (diag-lab-decimal-comma): it makes a de_DE locale with localedef in a
// folder of its own, points LOCPATH and LC_ALL at it, and only then starts
// the VM.
TEST(DiagLocale, NumbersKeepTheirPointInADecimalCommaLocale) {
  ASSERT_TRUE(mivo_test::InsideLab());
  char folder[] = "/tmp/diag-locale-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string locale = std::string(folder) + "/de_DE.UTF-8";
  const std::string make = "localedef -i de_DE -f UTF-8 " + locale;
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  setenv("LOCPATH", folder, 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  mivo_test::ConfigureHelper(kPq1);  // starts the VM
  ASSERT_STREQ(std::localeconv()->decimal_point, ",")
      << "the VM did not take the locale, so nothing here would be tested";
  const mivo_test::Device device("dev1", kDevice);
  const std::string report = Report(600, "probe-id");
  std::printf("report (decimal comma): %s\n", report.c_str());
  EXPECT_TRUE(IsJsonArray(report)) << report;
  EXPECT_NE(report.find("\"cause\":\"found\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"ms\":"), std::string::npos) << report;
  EXPECT_NE(report.find("\"elapsed_ms\":"), std::string::npos) << report;
  const std::string remove = std::string("rm -r ") + folder;
  EXPECT_EQ(std::system(remove.c_str()), 0);
}

}  // namespace
