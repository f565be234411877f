// SPDX-License-Identifier: Apache-2.0
// The native side of QrCodeController.tarqGetMacAddress: pins the Java
// arguments, runs the discovery, and writes the array back.
#include "common/scoped_jni.h"
#include "discovery/tarq_datagram.h"
#include "java_entry/standard_utf8.h"
#include "mivoquorvane.h"

extern "C" JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_QrCodeController_tarqGetMacAddress(
    JNIEnv* env, jobject /*self or class: unused*/, jint timeoutMs, jbyteArray mac,
    jstring pairingId) {
  if (mac == nullptr || pairingId == nullptr) {
    return JNI_FALSE;
  }
  // A native caller may come in with an exception pending; it stays theirs.
  if (mivo::ExceptionPendingAtEntry(env)) {
    return JNI_FALSE;
  }
  mivo::ScopedUtfChars id(env, pairingId);
  if (id.c_str() == nullptr) {
    return JNI_FALSE;  // the VM's exception reaches the caller
  }
  mivo::ScopedByteArrayElements bytes(env, mac);
  if (bytes.get() == nullptr) {
    return JNI_FALSE;
  }
  const jsize length = env->GetArrayLength(mac);
  // Devices carry identifiers in standard UTF-8. Only the first 80 bytes are
  // ever compared, so the converted text needs no more room than that.
  char standardId[mivo::kPairingIdFieldSize + 1];
  mivo::ToStandardUtf8(id.c_str(), standardId, sizeof standardId);
  const bool found = GetMacAddressWithDirectedBroadcastAddress(
      env, standardId, reinterpret_cast<uint8_t*>(bytes.get()), static_cast<uint32_t>(length),
      timeoutMs);
  // The characters go first, then the array is written back, found or not.
  id.reset();
  bytes.reset();
  return found ? JNI_TRUE : JNI_FALSE;
}
