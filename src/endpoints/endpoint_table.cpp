// SPDX-License-Identifier: Apache-2.0
// The endpoint table: one broadcast-enabled UDP socket per interface that
// NetIFInfo reports, aimed at the discovery port of the interface's
// broadcast address. A build is all or nothing.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/addrinfo_ptr.h"
#include "common/move.h"
#include "common/scoped_jni.h"
#include "common/scoped_table.h"
#include "common/unique_fd.h"
#include "endpoints/net_if_info.h"
#include "mivoquorvane.h"

namespace mivo {
namespace {

constexpr char kTarqService[] = "3289";
constexpr size_t kDestinationTextSize = sizeof(TarqBroadcastInfo::address);
constexpr size_t kStoredNameSize = sizeof(TarqBroadcastInfo::ifName) - 1;
// Besides one reference per interface, the most local references a build
// holds at once: the helper and NetworkInterface classes, the count array,
// the interface array and an exception while the interfaces are fetched;
// later the helper class, a name, an address lookup's result and an
// exception.
constexpr jint kBuildPeakRefs = 5;

// The interface objects that the helper delivered, as local references.
class InterfaceRefs {
 public:
  explicit InterfaceRefs(JNIEnv* env) : env_(env), refs_(nullptr), count_(0) {}
  InterfaceRefs(const InterfaceRefs&) = delete;
  InterfaceRefs& operator=(const InterfaceRefs&) = delete;
  ~InterfaceRefs() {
    if (refs_ == nullptr) {
      return;
    }
    for (jint i = 0; i < count_; ++i) {
      if (refs_[i] != nullptr) {
        env_->DeleteLocalRef(refs_[i]);
      }
    }
    free(refs_);
  }

  // A zero-filled list of `count` places; false when there is no memory.
  bool Allocate(jint count) {
    // The list holds references, which are pointers: their size is meant.
    refs_ = static_cast<jobject*>(
        calloc(static_cast<size_t>(count), sizeof(jobject)));  // NOLINT(bugprone-sizeof-expression)
    count_ = refs_ != nullptr ? count : 0;
    return refs_ != nullptr;
  }

  jint count() const { return count_; }
  jobject at(jint i) const { return refs_[i]; }
  void set(jint i, jobject ref) { refs_[i] = ref; }

 private:
  JNIEnv* env_;
  jobject* refs_;
  jint count_;
};

struct HelperMethods {
  jmethodID getInterfaceName;
  jmethodID getInterfaceCount;
  jmethodID fillInterfaceArray;
  jmethodID getMyAddress;  // null when the helper has none: lookups then fail
};

// The helper's address lookups for one interface, with the builder's class
// reference and method, and the name string that the helper returned (an
// equal string to the one a lookup of its own would make).
struct AddressSource {
  JNIEnv* env;
  jclass helper;
  jmethodID getMyAddress;
  jstring name;

  bool Ask(jint kind, char* out) const {
    return getMyAddress != nullptr && AskAddress(env, helper, getMyAddress, name, kind, out);
  }
};

// Looks up the helper's methods, in the order its contract lists them.
// Returns the NetworkInterface class reference, or null on failure.
jclass FindHelperMethods(JNIEnv* env, jclass helper, HelperMethods* methods) {
  methods->getInterfaceName = FindStaticMethodOrNull(env, helper, kGetInterfaceName);
  if (methods->getInterfaceName == nullptr) {
    return nullptr;
  }
  ScopedLocalRef<jclass> interfaceClass(env, FindClassOrNull(env, kNetworkInterfaceClass));
  if (interfaceClass.get() == nullptr) {
    return nullptr;
  }
  methods->getInterfaceCount = FindStaticMethodOrNull(env, helper, kGetInterfaceCount);
  if (methods->getInterfaceCount == nullptr) {
    return nullptr;
  }
  methods->fillInterfaceArray = FindStaticMethodOrNull(env, helper, kFillInterfaceArray);
  if (methods->fillInterfaceArray == nullptr) {
    return nullptr;
  }
  // A helper without getMyAddress still gets a table: every lookup fails,
  // as it would if each one looked the method up itself.
  methods->getMyAddress = FindStaticMethodOrNull(env, helper, kGetMyAddress);
  return interfaceClass.release();
}

// JNI promises only 16 local references to a native frame, and some VMs
// abort the app when a frame holds more than they allow. The build holds one
// per interface at once, so it asks for them first; a refusal is the
// library's own failure, so its exception is cleared.
bool EnsureRefsFor(JNIEnv* env, jint interfaceCount) {
  if (interfaceCount > INT32_MAX - kBuildPeakRefs) {
    return false;
  }
  const jint result = env->EnsureLocalCapacity(interfaceCount + kBuildPeakRefs);
  return !ClearPendingException(env) && result == JNI_OK;
}

// Asks the helper how many interfaces to use and fetches them into
// `interfaces`, in the helper's order. When it returns, the object array,
// the pinned count, the count array and `interfaceClass` have been dropped,
// in that order (the guards' reverse order of declaration).
bool FetchInterfaces(JNIEnv* env, jclass helper, const HelperMethods& methods,
                     ScopedLocalRef<jclass> interfaceClass, InterfaceRefs* interfaces) {
  // A failed NewIntArray leaves the VM's OutOfMemoryError pending for the
  // caller to see; it is not one of the helper's exceptions.
  ScopedLocalRef<jintArray> countArray(env, env->NewIntArray(1));
  if (countArray.get() == nullptr) {
    return false;
  }
  const jboolean counted =
      env->CallStaticBooleanMethod(helper, methods.getInterfaceCount, countArray.get());
  if (ClearPendingException(env) || counted != JNI_TRUE) {
    return false;
  }
  ScopedIntArrayElements countElements(env, countArray.get());
  if (ClearPendingException(env) || countElements.get() == nullptr) {
    return false;
  }
  const jint count = countElements.get()[0];
  if (count <= 0 || !EnsureRefsFor(env, count)) {
    return false;
  }

  ScopedLocalRef<jobjectArray> interfaceArray(
      env, env->NewObjectArray(count, interfaceClass.get(), nullptr));
  if (ClearPendingException(env) || interfaceArray.get() == nullptr) {
    return false;
  }
  const jboolean filled =
      env->CallStaticBooleanMethod(helper, methods.fillInterfaceArray, interfaceArray.get(), count);
  if (ClearPendingException(env) || filled != JNI_TRUE) {
    return false;
  }
  if (!interfaces->Allocate(count)) {
    return false;
  }
  for (jint i = 0; i < count; ++i) {
    interfaces->set(i, env->GetObjectArrayElement(interfaceArray.get(), i));
    if (ClearPendingException(env) || interfaces->at(i) == nullptr) {
      return false;
    }
  }
  return true;
}

// Resolves a numeric destination text with the discovery port; never a
// name lookup.
AddrInfoPtr ResolveDestination(const char* destination) {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = 0;
  addrinfo* records = nullptr;
  if (getaddrinfo(destination, kTarqService, &hints, &records) != 0) {
    return AddrInfoPtr(nullptr);
  }
  return AddrInfoPtr(records);
}

// Walks the records for the first one that an IPv4 socket opens for. The
// socket closes on exec, so it never leaks into a process the app starts.
UniqueFd OpenInetSocket(const addrinfo* records, const addrinfo** chosen) {
  for (const addrinfo* record = records; record != nullptr; record = record->ai_next) {
    UniqueFd sock(
        socket(record->ai_family, record->ai_socktype | SOCK_CLOEXEC, record->ai_protocol));
    if (sock.get() == -1) {
      if (errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT) {
        continue;
      }
      return UniqueFd(-1);
    }
    if (record->ai_family == AF_INET) {
      *chosen = record;
      return sock;
    }
  }
  return UniqueFd(-1);
}

// Leaves `records` owning only `kept` and the records after it; the ones
// ahead of it are released, since the entry will refer to none of them.
addrinfo* KeepFrom(AddrInfoPtr& records, const addrinfo* kept) {
  addrinfo* head = records.release();
  if (head == kept) {
    return head;
  }
  addrinfo* previous = head;
  while (previous->ai_next != kept) {
    previous = previous->ai_next;
  }
  previous->ai_next = nullptr;
  freeaddrinfo(head);
  return const_cast<addrinfo*>(kept);
}

// The interface's broadcast address for the limited broadcast, which then
// stays the destination when the helper reports none; any other address as
// it is.
void ChooseDestination(const AddressSource& addresses, const char* broadcastAddress,
                       char (&destination)[kDestinationTextSize]) {
  memset(destination, 0, sizeof destination);
  if (strcmp(broadcastAddress, kLimitedBroadcast) != 0) {
    memcpy(destination, broadcastAddress, strlen(broadcastAddress));
    return;
  }
  char address[kAddressTextSize] = {};
  memcpy(address, kLimitedBroadcast, sizeof kLimitedBroadcast);
  (void)addresses.Ask(kBroadcastAddress, address);
  memcpy(destination, address, strnlen(address, kAddressTextSize));
}

// Whether a socket bound to `own` still hears the replies to its queries.
// The helper's texts are the app's, and a broadcast or multicast address
// parses as well as any other; a socket bound to one (Linux accepts the
// bind) hears no reply. The interface's broadcast address is the
// destination, whether the helper reported it or the caller named it.
bool IsUnicastOwnAddress(in_addr own, in_addr destination) {
  const uint32_t host = ntohl(own.s_addr);
  const bool multicast = (host & 0xF0000000u) == 0xE0000000u;
  return host != INADDR_BROADCAST && !multicast && own.s_addr != destination.s_addr;
}

// Binds to the interface's own address when the helper knows it, so that the
// query leaves through that interface. An unbound socket still works, so a
// text that is no dotted-decimal IPv4 address leaves the socket unbound
// (inet_addr() would turn it into 255.255.255.255), and so does an address
// that no reply would reach.
void BindToOwnAddress(const AddressSource& addresses, const addrinfo* destination, int sock) {
  char own[kAddressTextSize] = {};
  if (!addresses.Ask(kOwnAddress, own)) {
    return;
  }
  sockaddr_in local;
  memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = 0;
  if (inet_pton(AF_INET, own, &local.sin_addr) != 1) {
    return;
  }
  // The record is an AF_INET one (OpenInetSocket chose it).
  sockaddr_in to;
  memcpy(&to, destination->ai_addr, sizeof to);
  if (!IsUnicastOwnAddress(local.sin_addr, to.sin_addr)) {
    return;
  }
  (void)bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local);
}

// Makes the socket's sends leave through the interface itself. Binding to
// its address is not enough: a directed broadcast takes the first broadcast
// route of its subnet, so of two interfaces on one subnet, only one would
// ever be queried. A name the kernel does not know (the helper's names are
// the app's choice), or a refused option, leaves the socket as it is. The
// index is looked up on the entry's own socket, which spares the socket of
// its own that if_nametoindex() opens for the same ioctl.
void PinOutputToInterface(const char* interfaceName, int sock) {
  ifreq request;
  memset(&request, 0, sizeof request);
  const size_t length = strnlen(interfaceName, sizeof request.ifr_name);
  if (length >= sizeof request.ifr_name) {
    return;  // too long for a kernel interface name
  }
  memcpy(request.ifr_name, interfaceName, length);
  if (ioctl(sock, SIOCGIFINDEX, &request) != 0 || request.ifr_ifindex <= 0) {
    return;
  }
  // For IPv4 the option takes the index in network byte order.
  const uint32_t value = htonl(static_cast<uint32_t>(request.ifr_ifindex));
  (void)setsockopt(sock, IPPROTO_IP, IP_UNICAST_IF, &value, sizeof value);
}

// Fills one entry for one interface. On failure the entry is left as it
// was; a Java exception is left pending only when the VM failed to pin the
// interface's name.
bool FillEntry(JNIEnv* env, jclass helper, const HelperMethods& methods, jobject interface,
               const char* broadcastAddress, TarqBroadcastInfo* entry) {
  if (interface == nullptr) {
    return false;
  }
  ScopedLocalRef<jstring> name(env, static_cast<jstring>(env->CallStaticObjectMethod(
                                        helper, methods.getInterfaceName, interface)));
  if (ClearPendingException(env) || name.get() == nullptr) {
    return false;
  }
  ScopedUtfChars nameChars(env, name.get());
  if (nameChars.c_str() == nullptr) {
    return false;
  }

  const AddressSource addresses = {env, helper, methods.getMyAddress, name.get()};
  char destination[kDestinationTextSize];
  ChooseDestination(addresses, broadcastAddress, destination);
  AddrInfoPtr records = ResolveDestination(destination);
  if (records.get() == nullptr) {
    return false;
  }
  const addrinfo* chosen = nullptr;
  UniqueFd sock = OpenInetSocket(records.get(), &chosen);
  if (sock.get() == -1) {
    return false;
  }
  BindToOwnAddress(addresses, chosen, sock.get());
  PinOutputToInterface(nameChars.c_str(), sock.get());
  const int enable = 1;
  if (setsockopt(sock.get(), SOL_SOCKET, SO_BROADCAST, &enable, sizeof enable) < 0) {
    return false;
  }

  memcpy(entry->ifName, nameChars.c_str(), strnlen(nameChars.c_str(), kStoredNameSize));
  memcpy(entry->address, destination, strnlen(destination, kDestinationTextSize - 1));
  entry->addrInfo = KeepFrom(records, chosen);
  entry->sock = sock.release();
  return true;
}

}  // namespace
}  // namespace mivo

extern "C" {

int32_t quorvaneCreateTarqBroadcastInfo(JNIEnv* env, const char* broadcastAddress,
                                        TarqBroadcastInfo** outTable, int32_t* outCount) {
  using mivo::ScopedLocalRef;
  if (env == nullptr || broadcastAddress == nullptr || outTable == nullptr || outCount == nullptr) {
    return 0;
  }
  // The destination text must fit its field with the terminator.
  if (strnlen(broadcastAddress, mivo::kDestinationTextSize) >= mivo::kDestinationTextSize) {
    return 0;
  }
  if (mivo::ExceptionPendingAtEntry(env)) {
    return 0;
  }

  ScopedLocalRef<jclass> helper(env, mivo::FindClassOrNull(env, mivo::kHelperClass));
  if (helper.get() == nullptr) {
    return 0;
  }
  mivo::HelperMethods methods = {};
  ScopedLocalRef<jclass> interfaceClass(env, mivo::FindHelperMethods(env, helper.get(), &methods));
  if (interfaceClass.get() == nullptr) {
    return 0;
  }
  // Declared ahead of the interface references so that, on every way out,
  // the references are dropped first and the table released after them.
  mivo::ScopedTable table;
  mivo::InterfaceRefs interfaces(env);
  if (!mivo::FetchInterfaces(env, helper.get(), methods, mivo::Move(interfaceClass), &interfaces)) {
    return 0;
  }
  if (!table.Allocate(interfaces.count())) {
    return 0;
  }
  for (jint i = 0; i < interfaces.count(); ++i) {
    if (!mivo::FillEntry(env, helper.get(), methods, interfaces.at(i), broadcastAddress,
                         &table.at(i))) {
      return 0;
    }
  }
  *outCount = interfaces.count();
  *outTable = table.release();
  return 1;
}

void quorvaneDestroyTarqBroadcastInfo(TarqBroadcastInfo* table, int32_t count) {
  if (table == nullptr || count == 0) {
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    if (table[i].sock != -1) {
      mivo::UniqueFd(table[i].sock).reset();
    }
    if (table[i].addrInfo != nullptr) {
      freeaddrinfo(table[i].addrInfo);
    }
  }
  free(table);
}

}  // extern "C"
