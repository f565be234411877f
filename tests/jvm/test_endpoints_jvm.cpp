// SPDX-License-Identifier: Apache-2.0
// The address lookups and the endpoint table against a real VM and the
// scripted helper. Nothing here sends a datagram.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "jvm/jvm_harness.h"
#include "mivoquorvane.h"
#include "support/endpoint_text.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::ConfigureHelper;
using mivo_test::Env;
using mivo_test::HelperCalls;
using mivo_test::OpenDescriptorCount;
using mivo_test::TakePendingException;

constexpr char kUntouched[16] = "untouched-text";

struct LookupCase {
  const char* what;
  const char* helper;
  int32_t kind;
  int32_t result;
  const char* text;  // expected buffer when the lookup succeeds
};

TEST(GetMyAddress, Lookups) {
  const LookupCase cases[] = {
      {"own address", "if=eth0,198.18.1.1,198.18.1.255", 0, 1, "198.18.1.1"},
      {"broadcast address", "if=eth0,198.18.1.1,198.18.1.255", 1, 1, "198.18.1.255"},
      {"longest text fills the buffer", "if=eth0,,255.255.255.255", 1, 1, "255.255.255.255"},
      {"helper has no address", "if=eth0,,", 0, 0, nullptr},
      {"unknown kind", "if=eth0,198.18.1.1,198.18.1.255", 7, 0, nullptr},
      {"unknown interface", "if=wlan0,198.18.1.1,", 0, 0, nullptr},
      {"helper throws", "if=eth0,!,", 0, 0, nullptr},
      {"class method throws", "if=eth0,1.2.3.4,;throw=getMyAddress", 0, 0, nullptr},
      {"16-byte text breaks the contract", "if=eth0,198.118.111.1111,", 0, 0, nullptr},
      {"long text breaks the contract", "if=eth0,0123456789abcdef0123456789,", 0, 0, nullptr},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    ConfigureHelper(c.helper);
    char out[16];
    std::memcpy(out, kUntouched, sizeof out);
    EXPECT_EQ(quorvaneGetMyAddress(Env(), "eth0", out, c.kind), c.result);
    EXPECT_FALSE(TakePendingException());
    if (c.result == 1) {
      char expected[16] = {};
      std::strncpy(expected, c.text, sizeof expected);
      EXPECT_EQ(std::memcmp(out, expected, sizeof out), 0) << out;
    } else {
      EXPECT_EQ(std::memcmp(out, kUntouched, sizeof out), 0);
    }
  }
}

TEST(GetMyAddress, ShorthandsAndNullArguments) {
  ConfigureHelper("if=eth0,198.18.1.1,198.18.1.255");
  char out[16] = {};
  EXPECT_EQ(quorvaneGetMyIP(Env(), "eth0", out), 1);
  EXPECT_STREQ(out, "198.18.1.1");
  EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "eth0", out), 1);
  EXPECT_STREQ(out, "198.18.1.255");

  ConfigureHelper("if=eth0,198.18.1.1,198.18.1.255");
  EXPECT_EQ(quorvaneGetMyAddress(Env(), nullptr, out, 0), 0);
  EXPECT_EQ(quorvaneGetMyAddress(Env(), "eth0", nullptr, 0), 0);
  EXPECT_EQ(quorvaneGetMyAddress(nullptr, "eth0", out, 0), 0);
  EXPECT_EQ(HelperCalls(), 0) << "a null argument must not reach Java";
}

TEST(MyNewStringUtf, ClearsAnEarlierExceptionAndMakesTheString) {
  JNIEnv* env = Env();
  jclass error = env->FindClass("java/lang/IllegalStateException");
  ASSERT_EQ(env->ThrowNew(error, "left pending by earlier code"), 0);
  env->DeleteLocalRef(error);

  jstring made = myNewStringUTF(env, "wlan0");
  EXPECT_FALSE(TakePendingException());
  ASSERT_NE(made, nullptr);
  const char* chars = env->GetStringUTFChars(made, nullptr);
  EXPECT_STREQ(chars, "wlan0");
  env->ReleaseStringUTFChars(made, chars);
  env->DeleteLocalRef(made);

  EXPECT_EQ(myNewStringUTF(env, nullptr), nullptr);
  EXPECT_EQ(myNewStringUTF(nullptr, "x"), nullptr);
}

// What the process writes to its stdout and stderr while `body` runs, where
// -Xcheck:jni prints its warnings.
std::string OutputOf(const std::function<void()>& body) {
  char path[] = "/tmp/jni-warnings-XXXXXX";
  const int file = mkstemp(path);
  if (file < 0) return "mkstemp failed";
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1);
  const int savedErr = dup(2);
  dup2(file, 1);
  dup2(file, 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::string text;
  char chunk[512];
  ssize_t n = 0;
  lseek(file, 0, SEEK_SET);
  while ((n = read(file, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(n));
  close(file);
  unlink(path);
  return text;
}

// A native caller that comes in with an exception pending: each function
// that takes a JNIEnv, but the string helper, fails at once with no JNI
// call that -Xcheck:jni (or Android's CheckJNI, which aborts the app)
// refuses, never reaches the helper, and leaves the caller's exception
// pending.
TEST(PendingAtEntry, EachFunctionFailsAndLeavesTheCallersException) {
  JNIEnv* env = Env();
  ConfigureHelper("if=eth0,198.18.1.1,198.18.1.255");
  jstring id = env->NewStringUTF("pair-1");
  jbyteArray mac = env->NewByteArray(6);
  ASSERT_NE(id, nullptr);
  ASSERT_NE(mac, nullptr);
  char out[16] = {};
  uint8_t found[6] = {};
  TarqBroadcastInfo* entries = nullptr;
  int32_t count = 0;
  const struct {
    const char* name;
    std::function<bool()> call;  // true when the call succeeded
  } cases[] = {
      {"quorvaneGetMyAddress", [&] { return quorvaneGetMyAddress(env, "eth0", out, 0) == 1; }},
      {"quorvaneGetMyIP", [&] { return quorvaneGetMyIP(env, "eth0", out) == 1; }},
      {"quorvaneGetMyBroadcastAddress",
       [&] { return quorvaneGetMyBroadcastAddress(env, "eth0", out) == 1; }},
      {"quorvaneCreateTarqBroadcastInfo",
       [&] {
         return quorvaneCreateTarqBroadcastInfo(env, "255.255.255.255", &entries, &count) == 1;
       }},
      {"GetMacAddressWithDirectedBroadcastAddress",
       [&] {
         return GetMacAddressWithDirectedBroadcastAddress(env, "pair-1", found, sizeof found, 600);
       }},
      {"the Java entry",
       [&] {
         return Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(env, nullptr, 600, mac,
                                                                           id) == JNI_TRUE;
       }},
  };
  jclass errorClass = env->FindClass("java/lang/IllegalStateException");
  ASSERT_NE(errorClass, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int helperCalls = HelperCalls();
    ASSERT_EQ(env->ThrowNew(errorClass, "the caller's"), 0);
    jthrowable thrown = env->ExceptionOccurred();
    bool succeeded = true;
    const std::string warnings = OutputOf([&] { succeeded = c.call(); });
    jthrowable after = env->ExceptionOccurred();
    env->ExceptionClear();
    EXPECT_FALSE(succeeded);
    EXPECT_NE(after, nullptr) << "the caller's exception is gone";
    EXPECT_TRUE(after != nullptr && env->IsSameObject(after, thrown));
    EXPECT_EQ(warnings, "") << "the VM's check of JNI use";
    EXPECT_EQ(HelperCalls(), helperCalls) << "the helper was called";
    env->DeleteLocalRef(after);
    env->DeleteLocalRef(thrown);
  }
  EXPECT_EQ(entries, nullptr);
  env->DeleteLocalRef(errorClass);
  env->DeleteLocalRef(mac);
  env->DeleteLocalRef(id);
}

// A built table, destroyed however the test ends.
struct Table {
  TarqBroadcastInfo* entries = nullptr;
  int32_t count = 0;
  ~Table() { quorvaneDestroyTarqBroadcastInfo(entries, count); }
};

int32_t Build(const char* helper, const char* broadcastAddress, Table* table) {
  ConfigureHelper(helper);
  return quorvaneCreateTarqBroadcastInfo(Env(), broadcastAddress, &table->entries, &table->count);
}

TEST(CreateTable, OneEntryPerInterfaceInTheHelpersOrder) {
  Table table;
  ASSERT_EQ(Build("if=eth0,127.0.0.1,198.18.1.255;if=wlan0long,,;if=rmnet_data0,,198.18.9.255",
                  "255.255.255.255", &table),
            1);
  EXPECT_FALSE(TakePendingException());
  ASSERT_EQ(table.count, 3);
  struct {
    const char* name;
    const char* address;
    const char* destination;
    const char* bound;
  } expected[] = {
      {"eth0", "198.18.1.255", "198.18.1.255:3289", "127.0.0.1"},
      {"wlan0lo", "255.255.255.255", "255.255.255.255:3289", "0.0.0.0"},
      {"rmnet_d", "198.18.9.255", "198.18.9.255:3289", "0.0.0.0"},
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const TarqBroadcastInfo& entry = table.entries[i];
    EXPECT_STREQ(entry.ifName, expected[i].name);
    EXPECT_EQ(entry.ifName[7], 0);
    EXPECT_STREQ(entry.address, expected[i].address);
    ASSERT_NE(entry.addrInfo, nullptr);
    EXPECT_EQ(mivo_test::DestinationText(entry), expected[i].destination);
    ASSERT_GE(entry.sock, 0);
    EXPECT_EQ(mivo_test::BoundAddress(entry.sock), expected[i].bound);
    int broadcast = 0;
    socklen_t length = sizeof broadcast;
    ASSERT_EQ(getsockopt(entry.sock, SOL_SOCKET, SO_BROADCAST, &broadcast, &length), 0);
    EXPECT_EQ(broadcast, 1);
    EXPECT_TRUE(fcntl(entry.sock, F_GETFD) & FD_CLOEXEC);
    int type = 0;
    length = sizeof type;
    ASSERT_EQ(getsockopt(entry.sock, SOL_SOCKET, SO_TYPE, &type, &length), 0);
    EXPECT_EQ(type, SOCK_DGRAM);
  }
}

TEST(CreateTable, OtherBroadcastAddressIsUsedUnchanged) {
  Table table;
  ASSERT_EQ(Build("if=eth0,,198.18.1.255;if=eth1,,198.18.2.255", "198.18.7.255", &table), 1);
  ASSERT_EQ(table.count, 2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_STREQ(table.entries[i].address, "198.18.7.255");
    EXPECT_EQ(mivo_test::DestinationText(table.entries[i]), "198.18.7.255:3289");
  }
}

// Numeric forms longer than 15 characters that the resolver takes: the
// entry keeps the whole text, which names the address the socket sends to.
TEST(CreateTable, LongNumericFormsAreStoredWhole) {
  const struct {
    const char* text;
    const char* destination;
  } cases[] = {
      {"0306.022.0334.0377", "198.18.220.255:3289"},             // octal
      {"0xc6.0x12.0xdc.0xff", "198.18.220.255:3289"},            // hexadecimal
      {"000000000306.022.01.0377", "198.18.1.255:3289"},         // leading zeros
      {"0x000000000000000c6.0x12.1.0xff", "198.18.1.255:3289"},  // 31 bytes, the most
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Table table;
    ASSERT_EQ(Build("if=eth0,,", c.text, &table), 1);
    ASSERT_EQ(table.count, 1);
    EXPECT_STREQ(table.entries[0].address, c.text);
    EXPECT_EQ(mivo_test::DestinationText(table.entries[0]), c.destination);
    // The stored text, resolved again (by this process's own C library), is
    // the socket's destination.
    addrinfo hints = {};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* again = nullptr;
    ASSERT_EQ(getaddrinfo(table.entries[0].address, "3289", &hints, &again), 0);
    const auto* sin = reinterpret_cast<const sockaddr_in*>(again->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text);
    EXPECT_EQ(std::string(text) + ":" + std::to_string(ntohs(sin->sin_port)), c.destination);
    freeaddrinfo(again);
  }
}

struct FailureCase {
  const char* what;
  const char* helper;
  const char* broadcastAddress;
};

// Every refusal leaves nothing open, no exception pending, and the outputs
// unwritten.
TEST(CreateTable, FailuresLeaveNothingBehind) {
  const std::string tooLong(32, '1');
  const FailureCase cases[] = {
      {"no interfaces", "", "255.255.255.255"},
      {"count false", "if=eth0,,;countResult=false", "255.255.255.255"},
      {"count zero", "if=eth0,,;count=0", "255.255.255.255"},
      {"count negative", "if=eth0,,;count=-3", "255.255.255.255"},
      {"count throws", "if=eth0,,;throw=getTargetSmartDeviceNetIfNum", "255.255.255.255"},
      {"fill false", "if=eth0,,;fillResult=false", "255.255.255.255"},
      {"fill throws", "if=eth0,,;throw=createNetworkInterfaceArray", "255.255.255.255"},
      {"an element left null", "if=eth0,,;if=eth1,,;nullElement=1", "255.255.255.255"},
      {"a null name", "if=eth0,,;if=eth1,,;nullName=1", "255.255.255.255"},
      {"name throws", "if=eth0,,;throw=getNetworkInterfaceName", "255.255.255.255"},
      {"count above what the helper fills", "if=eth0,,;count=2;nullElement=1", "255.255.255.255"},
      {"third interface has no numeric broadcast", "if=a,,1.1.1.1;if=b,,1.1.1.2;if=c,,bad",
       "255.255.255.255"},
      {"name instead of a number: no lookup", "if=eth0,,", "localhost"},
      {"empty address", "if=eth0,,", ""},
      {"IPv6 address", "if=eth0,,", "::1"},
      {"address of 32 bytes", "if=eth0,,", tooLong.c_str()},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    const int descriptors = OpenDescriptorCount();
    TarqBroadcastInfo* table = reinterpret_cast<TarqBroadcastInfo*>(0x1);
    int32_t count = -77;
    ConfigureHelper(c.helper);
    EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), c.broadcastAddress, &table, &count), 0);
    EXPECT_FALSE(TakePendingException());
    EXPECT_EQ(table, reinterpret_cast<TarqBroadcastInfo*>(0x1));
    EXPECT_EQ(count, -77);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
  }
}

TEST(CreateTable, OverlongBroadcastAddressFailsBeforeJava) {
  ConfigureHelper("if=eth0,,");
  const std::string tooLong(40, '9');
  TarqBroadcastInfo* table = nullptr;
  int32_t count = 0;
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), tooLong.c_str(), &table, &count), 0);
  EXPECT_EQ(HelperCalls(), 0);
  // 31 bytes still fit (and then fail to resolve).
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), std::string(31, '9').c_str(), &table, &count),
            0);
  EXPECT_GT(HelperCalls(), 0);
}

TEST(CreateTable, NullArgumentsFailWithoutJava) {
  ConfigureHelper("if=eth0,,");
  TarqBroadcastInfo* table = nullptr;
  int32_t count = 0;
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(nullptr, "255.255.255.255", &table, &count), 0);
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), nullptr, &table, &count), 0);
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", nullptr, &count), 0);
  EXPECT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, nullptr), 0);
  EXPECT_EQ(HelperCalls(), 0);
}

TEST(DestroyTable, NullZeroAndNegativeCounts) {
  quorvaneDestroyTarqBroadcastInfo(nullptr, 3);
  // A count of 0 leaves the table alone: it is still the caller's to free.
  auto* table = static_cast<TarqBroadcastInfo*>(calloc(1, sizeof(TarqBroadcastInfo)));
  table->sock = -1;
  quorvaneDestroyTarqBroadcastInfo(table, 0);
  // A negative count frees the table and closes nothing.
  const int descriptors = OpenDescriptorCount();
  table->sock = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(table->sock, 0);
  const int sock = table->sock;
  quorvaneDestroyTarqBroadcastInfo(table, -1);
  EXPECT_EQ(fcntl(sock, F_GETFD), 0) << "the socket must still be open";
  close(sock);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// The count that the balance checks compare sees a socket or a pipe left
// open, and not a file that the VM's threads read now and then.
TEST(DescriptorCount, CountsSocketsAndPipesNotTheVmsReads) {
  const int before = OpenDescriptorCount();
  const int sock = socket(AF_INET, SOCK_DGRAM, 0);
  int pipeEnds[2] = {-1, -1};
  ASSERT_GE(sock, 0);
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(OpenDescriptorCount(), before + 3);
  const int vmRead = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(vmRead, 0);
  EXPECT_EQ(OpenDescriptorCount(), before + 3);
  close(vmRead);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  close(sock);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

TEST(CreateTable, RepeatedBuildsBalanceDescriptors) {
  const int descriptors = OpenDescriptorCount();
  for (int i = 0; i < 200; ++i) {
    Table table;
    ASSERT_EQ(Build("if=eth0,127.0.0.1,198.18.1.255;if=eth1,,", "255.255.255.255", &table), 1);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

}  // namespace
