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
#include <ostream>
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

jstring CallEntry(JNIEnv* env, jint timeoutMs, jstring id) {
  return Java_com_kavro_quorvane_TarqDiagnostics_report(env, nullptr, timeoutMs, id);
}

// Runs the report through `call` (by default its native entry, called
// directly), and checks that it leaves no exception and no descriptor
// behind.
template <typename Call = decltype(&CallEntry)>
std::string Report(int timeoutMs, const char* id, Call call = &CallEntry) {
  JNIEnv* env = Env();
  const int descriptors = mivo_test::OpenDescriptorCount();
  jstring idString = id != nullptr ? env->NewStringUTF(id) : nullptr;
  jstring report = call(env, timeoutMs, idString);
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

// The classes an app run of the report sees: the report's own class, and
// the app's helper beside it.
enum class AppClasses {
  kScriptedHelper,  // the scripted helper of the tests, on the class path
  kNoHelper,        // none: what a shrinker leaves without the keep rules
  kOtherPackage,    // a helper copied into com.example.app
  kMethodMissing,   // getNetworkInterfaceName is an instance method
  kOtherSignature,  // getTargetSmartDeviceNetIfNum returns int
};

// The report's Java class as an app loads it: by a class loader of its own,
// so that the FindClass calls of the report and of the library see that
// loader's classes, as they see an app's on a phone. Its native method is
// bound to the report's entry of whichever library this process loaded.
// Returns a local reference, or null after a failed expectation.
jclass LoadReportClass(JNIEnv* env, AppClasses classes) {
  static const char* const kFolders[] = {"report-only", "report-only", "other-package",
                                         "method-missing", "other-signature"};
  const std::string url =
      std::string("file:") + MIVO_DIAG_CLASSES + "/" + kFolders[static_cast<int>(classes)] + "/";
  // Every step must leave no exception: -Xcheck:jni wants each one looked at.
  std::vector<jobject> refs;
  auto keep = [&](auto ref) {
    EXPECT_FALSE(mivo_test::TakePendingException()) << "loading TarqDiagnostics from " << url;
    refs.push_back(ref);
    return ref;
  };
  jclass urlClass = keep(env->FindClass("java/net/URL"));
  jclass loaderClass = keep(env->FindClass("java/net/URLClassLoader"));
  jclass classLoader = keep(env->FindClass("java/lang/ClassLoader"));
  jobject urlObject =
      keep(env->NewObject(urlClass, env->GetMethodID(urlClass, "<init>", "(Ljava/lang/String;)V"),
                          keep(env->NewStringUTF(url.c_str()))));
  jobjectArray urls = keep(env->NewObjectArray(1, urlClass, urlObject));
  // The scripted helper comes from the class path's loader; a helper the
  // app got wrong stands alone, over the platform's classes only.
  jobject parent = nullptr;
  if (classes == AppClasses::kScriptedHelper) {
    parent = keep(env->CallStaticObjectMethod(
        classLoader,
        env->GetStaticMethodID(classLoader, "getSystemClassLoader", "()Ljava/lang/ClassLoader;")));
  }
  jobject loader = keep(env->NewObject(
      loaderClass,
      env->GetMethodID(loaderClass, "<init>", "([Ljava/net/URL;Ljava/lang/ClassLoader;)V"), urls,
      parent));
  jobject loaded = keep(env->CallObjectMethod(
      loader, env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;"),
      keep(env->NewStringUTF("com.kavro.quorvane.TarqDiagnostics"))));
  jclass diagnostics = nullptr;
  if (loaded != nullptr) {
    JNINativeMethod method = {
        const_cast<char*>("report"), const_cast<char*>("(ILjava/lang/String;)Ljava/lang/String;"),
        reinterpret_cast<void*>(&Java_com_kavro_quorvane_TarqDiagnostics_report)};
    diagnostics = static_cast<jclass>(env->NewLocalRef(loaded));
    EXPECT_EQ(env->RegisterNatives(diagnostics, &method, 1), JNI_OK);
  }
  for (jobject ref : refs) {
    if (ref != nullptr) env->DeleteLocalRef(ref);
  }
  return diagnostics;
}

// TarqDiagnostics.report(timeoutMs, id), called as Java calls it.
jstring CallReport(JNIEnv* env, jclass diagnostics, jint timeoutMs, jstring id) {
  if (diagnostics == nullptr) return nullptr;
  const jmethodID report =
      env->GetStaticMethodID(diagnostics, "report", "(ILjava/lang/String;)Ljava/lang/String;");
  return static_cast<jstring>(env->CallStaticObjectMethod(diagnostics, report, timeoutMs, id));
}

struct Case {
  const char* name;
  AppClasses classes;
  const char* helper;               // the scripted helper's configuration
  std::vector<std::string> device;  // tarq-device's options in dev1; empty: none
  bool dropQueries;                 // an output rule drops UDP to port 3289
  const char* id;                   // null: the listing of every device
  const char* cause;
  const char* alsoSays;  // a piece of the report that shows the cause
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Report() counts the descriptors around each call itself.
class DiagLab : public mivo_test::LabTest {
 protected:
  DiagLab() : LabTest(Descriptors::kNotCounted) {}
};

class DiagReport : public DiagLab, public testing::WithParamInterface<Case> {};
using DiagReportIdentifier = DiagLab;
using DiagReportAndProbe = DiagLab;
using DiagListing = DiagLab;
using DiagTiming = DiagLab;
using DiagTable = DiagLab;
using DiagLocale = DiagLab;

// Each scenario as an app meets it, through the report's Java class, and
// the cause the report must give. The table holds nothing of the build: it
// runs as it is against whichever report library the process loaded.
TEST_P(DiagReport, NamesTheCause) {
  const Case& c = GetParam();
  mivo_test::ConfigureHelper(c.helper);
  std::unique_ptr<mivo_test::Device> device;
  if (!c.device.empty()) device = std::make_unique<mivo_test::Device>("dev1", c.device);
  if (c.dropQueries) ASSERT_EQ(std::system(kDropQueries), 0);
  JNIEnv* env = Env();
  // Loaded before the report's descriptors are counted: the VM opens what it
  // loads classes from as it needs it, and keeps it open.
  const jclass diagnostics = LoadReportClass(env, c.classes);
  ASSERT_NE(diagnostics, nullptr);
  const std::string report =
      Report(600, c.id, [diagnostics](JNIEnv* e, jint timeoutMs, jstring id) {
        return CallReport(e, diagnostics, timeoutMs, id);
      });
  env->DeleteLocalRef(diagnostics);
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

constexpr AppClasses kScripted = AppClasses::kScriptedHelper;

INSTANTIATE_TEST_SUITE_P(
    EachCase, DiagReport,
    testing::Values(
        Case{"found", kScripted, kPq1, kDevice, false, "probe-id", "found", "\"match\":true"},
        Case{"another identifier", kScripted, kPq1, DeviceWith({"--id", "someone-else"}), false,
             "probe-id", "other-identifier", "\"id\":\"someone-else\""},
        Case{"answers to port 3289", kScripted, kPq1, DeviceWith({"--reply-port", "3289"}), false,
             "probe-id", "fixed-port-answer", "{\"event\":\"fixed-port\""},
        Case{"a malformed reply", kScripted, kPq1,
             DeviceWith({"--before", "bytes6-9", "--no-answer"}), false, "probe-id",
             "malformed-replies", "\"rule\":\"echoed-bytes-differ\""},
        Case{"sends refused", kScripted, kPq1, kDevice, true, "probe-id", "sends-refused",
             "{\"event\":\"send-error\",\"round\":1,\"interface\":\"pq1\""},
        Case{"no usable interface",
             kScripted,
             "",
             {},
             false,
             "probe-id",
             "no-usable-interface",
             "\"interfaces\":[]"},
        Case{"a listing without an identifier", kScripted, kPq1, kDevice, false, nullptr,
             "devices-answered",
             "{\"event\":\"device\",\"mac\":\"02:00:00:00:00:11\",\"id\":\"probe-id\""},
        // The app's helper at fault: the library's bare false, named.
        Case{"no helper class", AppClasses::kNoHelper, kPq1, kDevice, false, "probe-id",
             "helper-class-missing",
             "\"why\":\"the app's helper class com.kavro.quorvane.NetIFInfo was not found"},
        Case{"the helper in another package", AppClasses::kOtherPackage, kPq1, kDevice, false,
             "probe-id", "helper-class-missing",
             "copied into another package than com.kavro.quorvane"},
        Case{"a method not static", AppClasses::kMethodMissing, kPq1, kDevice, false, "probe-id",
             "helper-method-missing",
             "\"method\":\"getNetworkInterfaceName\","
             "\"signature\":\"(Ljava/net/NetworkInterface;)Ljava/lang/String;\""},
        Case{"a method of another signature", AppClasses::kOtherSignature, kPq1, kDevice, false,
             "probe-id", "helper-method-missing",
             "\"method\":\"getTargetSmartDeviceNetIfNum\",\"signature\":\"([I)Z\""},
        Case{"the fill throws", kScripted,
             "if=pq1,198.18.1.1,198.18.1.255;throw=createNetworkInterfaceArray", kDevice, false,
             "probe-id", "helper-threw",
             "\"exception\":\"java.lang.IllegalStateException: scripted failure in "
             "createNetworkInterfaceArray\""},
        Case{"the count is false", kScripted, "if=pq1,198.18.1.1,198.18.1.255;countResult=false",
             kDevice, false, "probe-id", "helper-returned-false",
             "\"method\":\"getTargetSmartDeviceNetIfNum\""},
        Case{"the fill is false", kScripted, "if=pq1,198.18.1.1,198.18.1.255;fillResult=false",
             kDevice, false, "probe-id", "helper-returned-false",
             "\"method\":\"createNetworkInterfaceArray\""},
        Case{"a null name", kScripted, "if=pq1,198.18.1.1,198.18.1.255;nullName=0", kDevice, false,
             "probe-id", "helper-returned-null", "\"method\":\"getNetworkInterfaceName\""},
        Case{"fewer filled than counted", kScripted,
             "if=pq1,198.18.1.1,198.18.1.255;if=pq2,198.18.2.1,198.18.2.255;nullElement=1", kDevice,
             false, "probe-id", "helper-count-mismatch", "\"count\":2,\"index\":1"},
        Case{"a negative count",
             kScripted,
             "count=-1",
             {},
             false,
             "probe-id",
             "helper-count-mismatch",
             "getTargetSmartDeviceNetIfNum stored -1"}),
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
TEST_F(DiagReportIdentifier, ComparesAsARealCallDoes) {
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
TEST_F(DiagReportIdentifier, AnIllFormedIdentifierKeepsTheReportJson) {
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
TEST_F(DiagReportAndProbe, AgreeOnEveryDatagram) {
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
TEST_F(DiagListing, ListsEveryDeviceOnceForTheWholeTimeout) {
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
TEST_F(DiagTiming, CountsTheTimeoutFromTheCallsStart) {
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
TEST_F(DiagTable, QueriesEveryEntry) {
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
TEST_F(DiagLocale, NumbersKeepTheirPointInADecimalCommaLocale) {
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
