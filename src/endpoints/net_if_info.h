// SPDX-License-Identifier: Apache-2.0
// The app's helper class NetIFInfo, as the library calls it, and the address
// texts it answers with.
#ifndef MIVOQUORVANE_SRC_ENDPOINTS_NET_IF_INFO_H
#define MIVOQUORVANE_SRC_ENDPOINTS_NET_IF_INFO_H

#include <jni.h>

#include <stddef.h>

namespace mivo {

inline constexpr char kHelperClass[] = "com/kavro/quorvane/NetIFInfo";
inline constexpr char kNetworkInterfaceClass[] = "java/net/NetworkInterface";

struct StaticMethod {
  const char* name;
  const char* signature;
};

inline constexpr StaticMethod kGetMyAddress = {"getMyAddress",
                                               "(Ljava/lang/String;I)Ljava/lang/String;"};
inline constexpr StaticMethod kGetInterfaceCount = {"getTargetSmartDeviceNetIfNum", "([I)Z"};
inline constexpr StaticMethod kFillInterfaceArray = {"createNetworkInterfaceArray",
                                                     "([Ljava/net/NetworkInterface;I)Z"};
inline constexpr StaticMethod kGetInterfaceName = {
    "getNetworkInterfaceName", "(Ljava/net/NetworkInterface;)Ljava/lang/String;"};

// The kinds of address that getMyAddress reports.
inline constexpr jint kOwnAddress = 0;
inline constexpr jint kBroadcastAddress = 1;

// Every address buffer holds a dotted-decimal text and its terminator;
// "255.255.255.255" fills it exactly.
inline constexpr size_t kAddressTextSize = 16;
inline constexpr char kLimitedBroadcast[] = "255.255.255.255";

// FindClass, with a pending exception cleared. Returns a new local reference
// or null.
jclass FindClassOrNull(JNIEnv* env, const char* name);

// GetStaticMethodID, with a pending exception cleared. Returns null on failure.
jmethodID FindStaticMethodOrNull(JNIEnv* env, jclass cls, const StaticMethod& method);

// Asks the helper's getMyAddress (already looked up) for an address of the
// interface named `name`, and on success writes it, NUL-padded, into the
// 16-byte `out`. On failure `out` is untouched and no exception is left
// pending. The table builder uses it with its own class reference and the
// name string the helper gave it, so that each lookup neither finds the
// class and the method again nor makes a new string of the same name.
bool AskAddress(JNIEnv* env, jclass helper, jmethodID getMyAddress, jstring name, jint kind,
                char* out);

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_ENDPOINTS_NET_IF_INFO_H
