// SPDX-License-Identifier: Apache-2.0
// The library's exports, each forwarding to the same export of the library
// that MIVO_SHIPPED_LIBRARY names, which is opened with dlopen() on first
// use; and the report's export, forwarding to the report library that
// MIVO_SHIPPED_DIAG_LIBRARY names. The tests that call the exports by name
// link this file in place of the libraries, so that they drive NDK-built
// libraries unchanged. Their C library imports resolve through the bionic
// stand-in libc.so, which the run finds first in LD_LIBRARY_PATH (and the
// report's import of the main library through the folder beside it).
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "../tools/tarq-diag/tarq_diag.h"
#include "mivoquorvane.h"

namespace {

// The library that the environment variable VARIABLE names, opened once.
void* Open(const char* variable) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') {
    std::fprintf(stderr, "%s names no library\n", variable);
    std::exit(2);
  }
  void* opened = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (opened == nullptr) {
    std::fprintf(stderr, "cannot load the shipped library: %s\n", dlerror());
    std::exit(2);
  }
  return opened;
}

void* ShippedLibrary() {
  static void* const handle = Open("MIVO_SHIPPED_LIBRARY");
  return handle;
}

void* ShippedDiagLibrary() {
  static void* const handle = Open("MIVO_SHIPPED_DIAG_LIBRARY");
  return handle;
}

template <typename Fn>
Fn Export(void* library, const char* name) {
  void* fn = dlsym(library, name);
  if (fn == nullptr) {
    std::fprintf(stderr, "the shipped library exports no %s\n", name);
    std::exit(2);
  }
  return reinterpret_cast<Fn>(fn);
}

}  // namespace

// FORWARD(name, args...) calls the shipped library's `name`, which has the
// type that mivoquorvane.h declares for this one.
#define FORWARD_FROM(library, name, ...)                              \
  static const auto fn = Export<decltype(&::name)>(library(), #name); \
  return fn(__VA_ARGS__)
#define FORWARD(name, ...) FORWARD_FROM(ShippedLibrary, name, __VA_ARGS__)

extern "C" {

bool GetMacAddressWithDirectedBroadcastAddress(JNIEnv* env, const char* pairingId, uint8_t* out,
                                               uint32_t outLength, int32_t timeoutMs) {
  FORWARD(GetMacAddressWithDirectedBroadcastAddress, env, pairingId, out, outLength, timeoutMs);
}

bool ReceiveParseTarq(int32_t receivedLength, const uint8_t* query, uint8_t* payloadOut,
                      const uint8_t* reply, uint32_t capacity, uint32_t* payloadLength) {
  FORWARD(ReceiveParseTarq, receivedLength, query, payloadOut, reply, capacity, payloadLength);
}

bool CheckPairingID(const char* pairingId, uint32_t n, const uint8_t* payload,
                    uint32_t payloadLength) {
  FORWARD(CheckPairingID, pairingId, n, payload, payloadLength);
}

uint16_t convertUnsignedShort(const uint8_t* bytes) { FORWARD(convertUnsignedShort, bytes); }

int32_t quorvaneCreateTarqBroadcastInfo(JNIEnv* env, const char* broadcastAddress,
                                        TarqBroadcastInfo** outTable, int32_t* outCount) {
  FORWARD(quorvaneCreateTarqBroadcastInfo, env, broadcastAddress, outTable, outCount);
}

void quorvaneDestroyTarqBroadcastInfo(TarqBroadcastInfo* table, int32_t count) {
  FORWARD(quorvaneDestroyTarqBroadcastInfo, table, count);
}

int32_t quorvaneGetMyAddress(JNIEnv* env, const char* ifName, char* out, int32_t kind) {
  FORWARD(quorvaneGetMyAddress, env, ifName, out, kind);
}

int32_t quorvaneGetMyIP(JNIEnv* env, const char* ifName, char* out) {
  FORWARD(quorvaneGetMyIP, env, ifName, out);
}

int32_t quorvaneGetMyBroadcastAddress(JNIEnv* env, const char* ifName, char* out) {
  FORWARD(quorvaneGetMyBroadcastAddress, env, ifName, out);
}

jstring myNewStringUTF(JNIEnv* env, const char* text) { FORWARD(myNewStringUTF, env, text); }

JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
    JNIEnv* env, jobject self, jint timeoutMs, jbyteArray mac, jstring pairingId) {
  FORWARD(Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress, env, self, timeoutMs, mac,
          pairingId);
}

JNIEXPORT jstring JNICALL Java_com_kavro_quorvane_TarqDiagnostics_report(JNIEnv* env, jclass type,
                                                                         jint timeoutMs,
                                                                         jstring pairingId) {
  FORWARD_FROM(ShippedDiagLibrary, Java_com_kavro_quorvane_TarqDiagnostics_report, env, type,
               timeoutMs, pairingId);
}

}  // extern "C"
