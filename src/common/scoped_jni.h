// SPDX-License-Identifier: Apache-2.0
// Move-only guards for what a JNI call hands out: a local reference, the
// characters of a string, the elements of an int or byte array. The pins
// are taken by the guard itself, so a call site names the string or array
// once; a local reference is adopted as the call that made it returned it
// (and may be null). Each is given back when its guard goes out of scope,
// so an early return can never forget it.
#ifndef MIVOQUORVANE_SRC_COMMON_SCOPED_JNI_H
#define MIVOQUORVANE_SRC_COMMON_SCOPED_JNI_H

#include <jni.h>

namespace mivo {

template <typename T>
class ScopedLocalRef {
 public:
  ScopedLocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ScopedLocalRef(ScopedLocalRef&& other) noexcept : env_(other.env_), ref_(other.release()) {}
  ScopedLocalRef(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(ScopedLocalRef&&) = delete;
  ~ScopedLocalRef() { reset(); }

  T get() const { return ref_; }

  // Deletes the reference now, where an order of release matters.
  void reset(T ref = nullptr) {
    if (ref_ != nullptr) {
      env_->DeleteLocalRef(ref_);
    }
    ref_ = ref;
  }

  [[nodiscard]] T release() {
    T ref = ref_;
    ref_ = nullptr;
    return ref;
  }

 private:
  JNIEnv* env_;
  T ref_;
};

// The modified UTF-8 characters of a Java string, pinned by the guard with
// GetStringUTFChars (no copy flag asked for). c_str() is null when the pin
// failed, and then any exception the VM raised with it is left pending. A
// null string is never handed to the VM: it pins nothing.
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring string)
      : env_(env),
        string_(string),
        chars_(string != nullptr ? env->GetStringUTFChars(string, nullptr) : nullptr) {}
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;
  ~ScopedUtfChars() { reset(); }

  const char* c_str() const { return chars_; }

  // Releases the characters now, where an order of release matters.
  void reset() {
    if (chars_ != nullptr) {
      env_->ReleaseStringUTFChars(string_, chars_);
      chars_ = nullptr;
    }
  }

 private:
  JNIEnv* env_;
  jstring string_;
  const char* chars_;
};

// Elements of a primitive array, pinned by the guard (no copy flag asked
// for) and released with mode 0: copied back to the array and the native
// copy freed. get() is null when the pin failed, or the array is null.
template <typename Array, typename Element, Element* (JNIEnv::*Get)(Array, jboolean*),
          void (JNIEnv::*Release)(Array, Element*, jint)>
class ScopedArrayElements {
 public:
  ScopedArrayElements(JNIEnv* env, Array array)
      : env_(env),
        array_(array),
        elements_(array != nullptr ? (env->*Get)(array, nullptr) : nullptr) {}
  ScopedArrayElements(const ScopedArrayElements&) = delete;
  ScopedArrayElements& operator=(const ScopedArrayElements&) = delete;
  ~ScopedArrayElements() { reset(); }

  Element* get() const { return elements_; }

  // Releases the elements now, where an order of release matters.
  void reset() {
    if (elements_ != nullptr) {
      (env_->*Release)(array_, elements_, 0);
      elements_ = nullptr;
    }
  }

 private:
  JNIEnv* env_;
  Array array_;
  Element* elements_;
};

using ScopedIntArrayElements = ScopedArrayElements<jintArray, jint, &JNIEnv::GetIntArrayElements,
                                                   &JNIEnv::ReleaseIntArrayElements>;
using ScopedByteArrayElements =
    ScopedArrayElements<jbyteArray, jbyte, &JNIEnv::GetByteArrayElements,
                        &JNIEnv::ReleaseByteArrayElements>;

// Clears the pending Java exception, if any, and deletes its reference.
// Returns whether one was pending.
inline bool ClearPendingException(JNIEnv* env) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending == nullptr) {
    return false;
  }
  env->ExceptionClear();
  env->DeleteLocalRef(pending);
  return true;
}

// Whether the caller came in with an exception already pending. JNI allows
// almost no call then (Android's CheckJNI aborts the app on one), and the
// exception is the caller's to see: it stays pending, and only the
// reference that asking made is deleted.
inline bool ExceptionPendingAtEntry(JNIEnv* env) {
  jthrowable pending = env->ExceptionOccurred();
  if (pending == nullptr) {
    return false;
  }
  env->DeleteLocalRef(pending);
  return true;
}

}  // namespace mivo

#endif  // MIVOQUORVANE_SRC_COMMON_SCOPED_JNI_H
