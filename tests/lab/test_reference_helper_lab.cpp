// SPDX-License-Identifier: Apache-2.0
// The reference NetIFInfo that apps can copy, against the real interfaces
// of the test network: it offers what is up, not a loopback and has IPv4;
// one discovery is answered from what its count call found, while the
// interfaces change meanwhile.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "jvm/jvm_harness.h"
#include "lab/lab_device.h"
#include "mivoquorvane.h"
#include "support/endpoint_text.h"
#include "support/lab_kit.h"

namespace {

using mivo_test::Env;

// Makes a tun device of that name and keeps it open for the rest of the run.
int HoldTun(const char* name) {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request = {};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs a shell command of the test's own network setup, and says which one failed.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// The helper's four methods, called through JNI one by one, as a discovery
// calls them. Every reference it returns lives in a local frame of its own,
// dropped with the object.
class HelperCalls {
 public:
  explicit HelperCalls(JNIEnv* env) : env_(env) {
    env_->PushLocalFrame(64);
    helper_ = Checked(env_->FindClass("com/kavro/quorvane/NetIFInfo"));
    interfaceClass_ = Checked(env_->FindClass("java/net/NetworkInterface"));
    count_ = Checked(env_->GetStaticMethodID(helper_, "getTargetSmartDeviceNetIfNum", "([I)Z"));
    fill_ = Checked(env_->GetStaticMethodID(helper_, "createNetworkInterfaceArray",
                                            "([Ljava/net/NetworkInterface;I)Z"));
    name_ = Checked(env_->GetStaticMethodID(helper_, "getNetworkInterfaceName",
                                            "(Ljava/net/NetworkInterface;)Ljava/lang/String;"));
    address_ = Checked(env_->GetStaticMethodID(helper_, "getMyAddress",
                                               "(Ljava/lang/String;I)Ljava/lang/String;"));
  }
  ~HelperCalls() { env_->PopLocalFrame(nullptr); }
  HelperCalls(const HelperCalls&) = delete;
  HelperCalls& operator=(const HelperCalls&) = delete;

  // The count, or -1 when the method returned false.
  jint Count() {
    jintArray out = Checked(env_->NewIntArray(1));
    const bool ok = Checked(env_->CallStaticBooleanMethod(helper_, count_, out)) == JNI_TRUE;
    jint n = -1;
    env_->GetIntArrayRegion(out, 0, 1, &n);
    Checked(0);
    env_->DeleteLocalRef(out);
    return ok ? n : -1;
  }

  // The n interfaces, or none when the method returned false.
  std::vector<jobject> Fill(jint n) {
    jobjectArray out = Checked(env_->NewObjectArray(n, interfaceClass_, nullptr));
    std::vector<jobject> interfaces;
    if (Checked(env_->CallStaticBooleanMethod(helper_, fill_, out, n)) == JNI_TRUE) {
      for (jint i = 0; i < n; ++i) {
        interfaces.push_back(Checked(env_->GetObjectArrayElement(out, i)));
      }
    }
    env_->DeleteLocalRef(out);
    return interfaces;
  }

  jstring Name(jobject interface) {
    return static_cast<jstring>(Checked(env_->CallStaticObjectMethod(helper_, name_, interface)));
  }

  // The address text, or "null".
  std::string Address(jstring name, jint kind) {
    auto text =
        static_cast<jstring>(Checked(env_->CallStaticObjectMethod(helper_, address_, name, kind)));
    if (text == nullptr) return "null";
    std::string result = Text(text);
    env_->DeleteLocalRef(text);
    return result;
  }

  std::string Text(jstring string) {
    const char* chars = Checked(env_->GetStringUTFChars(string, nullptr));
    if (chars == nullptr) return "?";
    std::string result(chars);
    env_->ReleaseStringUTFChars(string, chars);
    return result;
  }

  // The names the helper hands out for `interfaces`, in their order.
  std::vector<jstring> Names(const std::vector<jobject>& interfaces) {
    std::vector<jstring> names;
    for (jobject interface : interfaces) names.push_back(Name(interface));
    return names;
  }

  // The name among `names` that reads `text`, or null.
  jstring Find(const std::vector<jstring>& names, const std::string& text) {
    for (jstring name : names) {
      if (Text(name) == text) return name;
    }
    return nullptr;
  }

 private:
  // The helper must throw nothing: an exception fails the test, and is
  // cleared so that the next call can go on.
  template <typename T>
  T Checked(T result) {
    if (env_->ExceptionCheck()) {
      env_->ExceptionDescribe();
      env_->ExceptionClear();
      ADD_FAILURE() << "a Java exception";
    }
    return result;
  }

  JNIEnv* env_;
  jclass helper_ = nullptr;
  jclass interfaceClass_ = nullptr;
  jmethodID count_ = nullptr;
  jmethodID fill_ = nullptr;
  jmethodID name_ = nullptr;
  jmethodID address_ = nullptr;
};

// A usable link pq5, 198.18.224.1/24, whose other end stays in this
// namespace; gone again at the end of the test. The kernel reports a link
// running (which isUp() asks for) a moment after it is set up, so the link
// is handed over once it does.
class UsableLink {
 public:
  UsableLink() {
    Shell(
        "ip link add pq5 type veth peer name pq5p && ip link set pq5p up && "
        "ip addr add 198.18.224.1/24 brd + dev pq5 && ip link set pq5 up && "
        "until ip -br link show pq5 | grep -q ' UP '; do sleep 0.01; done");
  }
  ~UsableLink() { (void)std::system("ip link del pq5 2>/dev/null"); }
  UsableLink(const UsableLink&) = delete;
  UsableLink& operator=(const UsableLink&) = delete;

  // Gives pq5 the address 198.18.NET.1/24 instead.
  static void MoveTo(int net) {
    Shell("ip addr flush dev pq5 && ip addr add 198.18." + std::to_string(net) +
          ".1/24 brd + dev pq5");
  }
};

// The entry of the table for `name`, or null.
const TarqBroadcastInfo* EntryOf(const TarqBroadcastInfo* table, int32_t count,
                                 const std::string& name) {
  for (int32_t i = 0; i < count; ++i) {
    if (name == table[i].ifName) return &table[i];
  }
  return nullptr;
}

// What a table build made of pq5: "destination bound-address", or why not.
std::string Pq5InATable() {
  TarqBroadcastInfo* table = nullptr;
  int32_t count = 0;
  if (quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count) != 1) {
    return "no table";
  }
  const TarqBroadcastInfo* entry = EntryOf(table, count, "pq5");
  const std::string result =
      entry == nullptr ? "no pq5"
                       : std::string(entry->address) + " " + mivo_test::BoundAddress(entry->sock);
  quorvaneDestroyTarqBroadcastInfo(table, count);
  return result;
}

class ReferenceHelper : public mivo_test::LabTest {
 protected:
  ReferenceHelper() : LabTest(Descriptors::kNotCounted) {}
  static void SetUpTestSuite() {
    // Outside the test network nothing is made, and LabTest fails each test.
    if (!mivo_test::InsideLab()) return;
    // None of these reaches a LAN, so none is offered: an interface that
    // is down; one with no IPv4 address; one whose IPv4 address has no
    // broadcast address; a point-to-point link with a peer and a cellular
    // modem's long name; a tun device (a VPN) with an IPv4 subnet.
    ASSERT_EQ(
        std::system(
            "ip link add pq8 type veth peer name pq8p && ip addr add 198.18.8.1/24 dev pq8 && "
            "ip link add pq9 type veth peer name pq9p && ip link set pq9 up && "
            "ip link add pq7 type veth peer name pq7p && ip addr add 198.18.7.1/24 dev pq7 && "
            "ip link set pq7p up && ip link set pq7 up"),
        0);
    // A tun device has carrier (and so counts as up) only while a process
    // holds it open, as a VPN app or the modem's daemon does.
    ASSERT_GE(HoldTun("rmnet_data0"), 0);
    ASSERT_GE(HoldTun("tun0"), 0);
    ASSERT_EQ(std::system("ip addr add 198.18.20.1 peer 198.18.20.2 dev rmnet_data0 && "
                          "ip link set rmnet_data0 up && "
                          "ip addr add 198.18.21.1/24 brd + dev tun0 && ip link set tun0 up"),
              0);
  }
};

TEST_F(ReferenceHelper, OffersTheUsableInterfacesWithTheirAddresses) {
  TarqBroadcastInfo* table = nullptr;
  int32_t count = 0;
  ASSERT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 1);
  ASSERT_EQ(count, 3);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const std::string net = "198.18." + std::to_string(i + 1);
    EXPECT_EQ(std::string(table[i].ifName), "pq" + std::to_string(i + 1));
    EXPECT_EQ(std::string(table[i].address), net + ".255");
    EXPECT_EQ(mivo_test::BoundAddress(table[i].sock), net + ".1");
  }
  quorvaneDestroyTarqBroadcastInfo(table, count);

  char address[16] = {};
  EXPECT_EQ(quorvaneGetMyIP(Env(), "pq2", address), 1);
  EXPECT_STREQ(address, "198.18.2.1");
  EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq3", address), 1);
  EXPECT_STREQ(address, "198.18.3.255");
  EXPECT_EQ(quorvaneGetMyIP(Env(), "pq9", address), 0);
  EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq7", address), 0) << "it has none";
  // A point-to-point address has no broadcast address, so neither lookup
  // answers for it, even asked by name.
  EXPECT_EQ(quorvaneGetMyIP(Env(), "rmnet_data0", address), 0);
  EXPECT_STREQ(address, "198.18.3.255") << "left as it was";
  EXPECT_EQ(quorvaneGetMyIP(Env(), "no-such-if", address), 0);
}

TEST_F(ReferenceHelper, DiscoveryFindsADeviceThroughIt) {
  mivo_test::Device device("dev2", {"--mac", "02:00:00:00:00:22", "--id", "ref"});
  uint8_t mac[6] = {};
  EXPECT_TRUE(GetMacAddressWithDirectedBroadcastAddress(Env(), "ref", mac, sizeof mac, 1000));
  EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x22}));
  EXPECT_FALSE(Env()->ExceptionCheck());
}

// An interface whose addresses include one without a broadcast address (a
// /32): both lookups answer for the address the interface was offered for,
// whichever order the addresses were added in, so the socket is bound where
// the device's answer can come back.
TEST_F(ReferenceHelper, BothLookupsAnswerForTheAddressWithABroadcast) {
  const struct {
    const char* what;
    const char* addresses;
  } cases[] = {
      {"/32 added first",
       "ip addr add 198.18.226.1/32 dev pq5 && "
       "ip addr add 198.18.224.1/24 brd + dev pq5"},
      {"/32 added last",
       "ip addr add 198.18.224.1/24 brd + dev pq5 && "
       "ip addr add 198.18.226.1/32 dev pq5"},
      {"/24 alone", "ip addr add 198.18.224.1/24 brd + dev pq5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(std::system("ip netns add dev5 && "
                          "ip link add pq5 type veth peer name eth0 netns dev5 && "
                          "ip -n dev5 link set lo up && "
                          "ip -n dev5 addr add 198.18.224.2/24 brd + dev eth0 && "
                          "ip -n dev5 link set eth0 up && ip link set pq5 up"),
              0);
    ASSERT_EQ(std::system(c.addresses), 0);
    {
      char address[16] = {};
      EXPECT_EQ(quorvaneGetMyIP(Env(), "pq5", address), 1);
      EXPECT_STREQ(address, "198.18.224.1");
      EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq5", address), 1);
      EXPECT_STREQ(address, "198.18.224.255");

      TarqBroadcastInfo* table = nullptr;
      int32_t count = 0;
      ASSERT_EQ(quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count), 1);
      bool seen = false;
      for (int i = 0; i < count; ++i) {
        if (std::string(table[i].ifName) == "pq5") {
          seen = true;
          EXPECT_STREQ(table[i].address, "198.18.224.255");
          EXPECT_EQ(mivo_test::BoundAddress(table[i].sock), "198.18.224.1");
        }
      }
      EXPECT_TRUE(seen);
      quorvaneDestroyTarqBroadcastInfo(table, count);

      mivo_test::Device device("dev5", {"--mac", "02:00:00:00:00:55", "--id", "two-addresses"});
      uint8_t mac[6] = {};
      EXPECT_TRUE(
          GetMacAddressWithDirectedBroadcastAddress(Env(), "two-addresses", mac, sizeof mac, 800));
      EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x55}));
    }
    ASSERT_EQ(std::system("ip link del pq5 && ip netns del dev5"), 0);
  }
}

// Links that come and go until the object ends: `loops` shell loops at once,
// each adding a usable veth link, bringing it up and deleting it, over and
// over. An interface that one read of the system lists is then often gone
// by the time the helper asks whether it is up.
class LinkChurn {
 public:
  explicit LinkChurn(int loops) : loops_(loops) {
    char dir[] = "/tmp/mivo-churn-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      loops_ = 0;
      return;
    }
    dir_ = dir;
    for (int k = 0; k < loops_; ++k) {
      const std::string link = "ch" + std::to_string(k);
      const std::string net = "198.18." + std::to_string(110 + k);
      Shell("(while [ ! -e " + dir_ + "/stop ]; do ip link add " + link + " type veth peer name " +
            link + "p && ip addr add " + net + ".1/24 brd + dev " + link + " && ip link set " +
            link + "p up && ip link set " + link + " up; ip link del " + link +
            " 2>/dev/null; done; touch " + Ended(k) + ") >/dev/null 2>&1 &");
    }
  }
  // Each loop deletes its link before it looks for the stop file, so none
  // is left once they have all ended.
  ~LinkChurn() {
    if (dir_.empty()) return;
    Shell("touch " + dir_ + "/stop");
    for (int k = 0; k < loops_; ++k) {
      struct stat info;
      while (stat(Ended(k).c_str(), &info) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    Shell("rm -r " + dir_);
  }
  LinkChurn(const LinkChurn&) = delete;
  LinkChurn& operator=(const LinkChurn&) = delete;

 private:
  std::string Ended(int k) const { return dir_ + "/ended" + std::to_string(k); }

  int loops_;
  std::string dir_;
};

// An interface that goes away while the helper reads the interfaces drops
// out alone: the three links that stay up are offered by every count, and
// every table build gets them. (One interface gone between the read and
// its isUp(), "No such device", used to drop the whole list.) Calls go on
// for a few seconds, to meet that window many times.
TEST_F(ReferenceHelper, AnInterfaceThatVanishesMidScanDropsOutAlone) {
  int calls = 0;
  int shortCounts = 0;
  int failedBuilds = 0;
  int churnOffered = 0;
  {
    LinkChurn churn(4);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
      ++calls;
      {
        HelperCalls helper(Env());
        const jint n = helper.Count();
        shortCounts += n < 3 ? 1 : 0;
        churnOffered += n > 3 ? 1 : 0;
      }
      TarqBroadcastInfo* table = nullptr;
      int32_t count = 0;
      if (quorvaneCreateTarqBroadcastInfo(Env(), "255.255.255.255", &table, &count) != 1) {
        ++failedBuilds;
        continue;
      }
      const bool stableOnes = EntryOf(table, count, "pq1") != nullptr &&
                              EntryOf(table, count, "pq2") != nullptr &&
                              EntryOf(table, count, "pq3") != nullptr;
      failedBuilds += stableOnes ? 0 : 1;
      quorvaneDestroyTarqBroadcastInfo(table, count);
    }
  }
  EXPECT_EQ(shortCounts, 0) << "counts without the links that stayed up, of " << calls;
  EXPECT_EQ(failedBuilds, 0) << "table builds that failed or lacked them, of " << calls;
  EXPECT_GT(churnOffered, 0) << "no count ever saw a churning link: nothing was tested";
  EXPECT_FALSE(Env()->ExceptionCheck());
}

// The array, the names and the address lookups of one discovery answer
// for what its count found, though the link went away meanwhile; a native
// caller's lookup, outside the discovery, asks the system, and so does any
// lookup once the discovery is over; the next count sees the system as it
// is now.
TEST_F(ReferenceHelper, ADiscoveryIsAnsweredFromWhatItsCountFound) {
  UsableLink pq5;
  HelperCalls helper(Env());
  const jint n = helper.Count();
  ASSERT_EQ(n, 4) << "pq1, pq2, pq3 and pq5";
  Shell("ip link del pq5");
  const std::vector<jobject> interfaces = helper.Fill(n);
  ASSERT_EQ(interfaces.size(), 4u) << "the array holds what was counted";
  const std::vector<jstring> names = helper.Names(interfaces);
  EXPECT_EQ(helper.Text(names[0]), "pq1");
  jstring pq5Name = helper.Find(names, "pq5");
  ASSERT_NE(pq5Name, nullptr);

  char address[16] = {};
  EXPECT_EQ(quorvaneGetMyIP(Env(), "pq5", address), 0) << "a native caller asks the system";
  EXPECT_EQ(helper.Address(pq5Name, 1), "198.18.224.255");
  EXPECT_EQ(helper.Address(pq5Name, 0), "198.18.224.1");

  EXPECT_EQ(helper.Address(pq5Name, 0), "null")
      << "the own address of the last interface ends the view: the name now asks the system";
  EXPECT_EQ(helper.Count(), 3) << "the next discovery";
  EXPECT_FALSE(Env()->ExceptionCheck());
}

// A changed address shows in the next discovery, after a whole one and after
// one that stopped before its address lookups; a native caller sees it at
// once.
TEST_F(ReferenceHelper, AChangedAddressShowsInTheNextDiscovery) {
  UsableLink pq5;
  EXPECT_EQ(Pq5InATable(), "198.18.224.255 198.18.224.1");
  UsableLink::MoveTo(225);
  EXPECT_EQ(Pq5InATable(), "198.18.225.255 198.18.225.1");

  {
    HelperCalls helper(Env());
    (void)helper.Names(helper.Fill(helper.Count()));  // and no lookup
  }
  UsableLink::MoveTo(226);
  char address[16] = {};
  EXPECT_EQ(quorvaneGetMyBroadcastAddress(Env(), "pq5", address), 1);
  EXPECT_STREQ(address, "198.18.226.255");
  EXPECT_EQ(Pq5InATable(), "198.18.226.255 198.18.226.1");
}

// A discovery on another thread, while this thread's is under way, reads
// the system for itself; this thread's goes on with what its own count
// found.
TEST_F(ReferenceHelper, DiscoveriesOnTwoThreadsKeepTheirOwnViews) {
  UsableLink pq5;
  HelperCalls helper(Env());
  const jint n = helper.Count();
  UsableLink::MoveTo(225);
  std::string other;
  std::thread([&other] { other = Pq5InATable(); }).join();
  EXPECT_EQ(other, "198.18.225.255 198.18.225.1");

  const std::vector<jobject> interfaces = helper.Fill(n);
  ASSERT_EQ(interfaces.size(), static_cast<size_t>(n));
  jstring pq5Name = helper.Find(helper.Names(interfaces), "pq5");
  ASSERT_NE(pq5Name, nullptr);
  EXPECT_EQ(helper.Address(pq5Name, 1), "198.18.224.255");
  EXPECT_EQ(helper.Address(pq5Name, 0), "198.18.224.1");
}

}  // namespace
