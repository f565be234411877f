// SPDX-License-Identifier: Apache-2.0
// Move-only guards for what a JNI call hands out: a local reference, the
// characters of a string, the elements of an int or byte array. Each guard
// adopts a resource that was just obtained (and may be null), and gives it
// back when it goes out of scope, so an early return can never forget it.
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

// The modified UTF-8 characters of a Java string.
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring string, const char* chars)
      : env_(env), string_(string), chars_(chars) {}
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;
  ~ScopedUtfChars() { reset(); }

  const char* c_str() const { return chars_; }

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

// Elements of a primitive array, released with mode 0: copied back to the
// array and the native copy freed.
template <typename Array, typename Element, void (JNIEnv::*Release)(Array, Element*, jint)>
class ScopedArrayElements {
 public:
  ScopedArrayElements(JNIEnv* env, Array array, Element* elements)
      : env_(env), array_(array), elements_(elements) {}
  ScopedArrayElements(const ScopedArrayElements&) = delete;
  ScopedArrayElements& operator=(const ScopedArrayElements&) = delete;
  ~ScopedArrayElements() { reset(); }

  Element* get() const { return elements_; }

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

using ScopedIntArrayElements =
    ScopedArrayElements<jintArray, jint, &JNIEnv::ReleaseIntArrayElements>;
using ScopedByteArrayElements =
    ScopedArrayElements<jbyteArray, jbyte, &JNIEnv::ReleaseByteArrayElements>;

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
