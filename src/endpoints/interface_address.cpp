// SPDX-License-Identifier: Apache-2.0
// The address lookups that ask NetIFInfo.getMyAddress, and the Java string
// helper they use.
#include <string.h>

#include "common/scoped_jni.h"
#include "endpoints/net_if_info.h"
#include "mivoquorvane.h"

namespace mivo {

jclass FindClassOrNull(JNIEnv* env, const char* name) {
  ScopedLocalRef<jclass> cls(env, env->FindClass(name));
  if (ClearPendingException(env)) {
    return nullptr;
  }
  return cls.release();
}

jmethodID FindStaticMethodOrNull(JNIEnv* env, jclass cls, const StaticMethod& method) {
  jmethodID id = env->GetStaticMethodID(cls, method.name, method.signature);
  if (ClearPendingException(env)) {
    return nullptr;
  }
  return id;
}

namespace {

// Copies an address text into a 16-byte buffer, NUL-padded. A text that
// leaves no room for its terminator breaks the helper's contract and is
// refused, with `out` untouched.
bool CopyAddressText(const char* text, char* out) {
  const size_t length = strnlen(text, kAddressTextSize);
  if (length >= kAddressTextSize) {
    return false;
  }
  memset(out, 0, kAddressTextSize);
  memcpy(out, text, length);
  return true;
}

}  // namespace

bool AskAddress(JNIEnv* env, jclass helper, jmethodID getMyAddress, jstring name, jint kind,
                char* out) {
  ScopedLocalRef<jstring> address(
      env, static_cast<jstring>(env->CallStaticObjectMethod(helper, getMyAddress, name, kind)));
  if (ClearPendingException(env) || address.get() == nullptr) {
    return false;
  }
  ScopedUtfChars chars(env, address.get());
  if (ClearPendingException(env) || chars.c_str() == nullptr) {
    return false;
  }
  // The guards then release the characters and the address, in that order.
  return CopyAddressText(chars.c_str(), out);
}

}  // namespace mivo

extern "C" {

jstring myNewStringUTF(JNIEnv* env, const char* text) {
  if (env == nullptr || text == nullptr) {
    return nullptr;
  }
  // An exception left pending by earlier code would make NewStringUTF's
  // result meaningless, so it is dropped first.
  env->ExceptionClear();
  mivo::ScopedLocalRef<jstring> string(env, env->NewStringUTF(text));
  if (mivo::ClearPendingException(env)) {
    return nullptr;
  }
  return string.release();
}

int32_t quorvaneGetMyAddress(JNIEnv* env, const char* ifName, char* out, int32_t kind) {
  if (env == nullptr || ifName == nullptr || out == nullptr) {
    return 0;
  }
  if (mivo::ExceptionPendingAtEntry(env)) {
    return 0;
  }
  mivo::ScopedLocalRef<jclass> helper(env, mivo::FindClassOrNull(env, mivo::kHelperClass));
  if (helper.get() == nullptr) {
    return 0;
  }
  jmethodID getMyAddress = mivo::FindStaticMethodOrNull(env, helper.get(), mivo::kGetMyAddress);
  if (getMyAddress == nullptr) {
    return 0;
  }
  mivo::ScopedLocalRef<jstring> name(env, myNewStringUTF(env, ifName));
  if (name.get() == nullptr) {
    return 0;
  }
  // The guards then delete the name and the class reference.
  return mivo::AskAddress(env, helper.get(), getMyAddress, name.get(), kind, out) ? 1 : 0;
}

int32_t quorvaneGetMyIP(JNIEnv* env, const char* ifName, char* out) {
  return quorvaneGetMyAddress(env, ifName, out, mivo::kOwnAddress);
}

int32_t quorvaneGetMyBroadcastAddress(JNIEnv* env, const char* ifName, char* out) {
  return quorvaneGetMyAddress(env, ifName, out, mivo::kBroadcastAddress);
}

}  // extern "C"
