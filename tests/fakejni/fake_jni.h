// SPDX-License-Identifier: Apache-2.0
// A fake JNI environment for fault injection. It serves exactly the JNI
// functions the library uses, plays the NetIFInfo helper itself, and can make
// the Nth call that is able to fail do so, either with a pending exception or
// with a plain null/false result. It counts live local references and pins,
// and records every call made while an exception is pending that JNI does not
// allow then.
#ifndef MIVOQUORVANE_TESTS_FAKEJNI_FAKE_JNI_H
#define MIVOQUORVANE_TESTS_FAKEJNI_FAKE_JNI_H

#include <jni.h>

#include <string>
#include <vector>

namespace mivo_test {

// What JNI promises a native frame without a request, and the most that
// ART up to Android 7.1 grants a thread (it aborts the app beyond that).
inline constexpr int kGuaranteedLocalRefs = 16;
inline constexpr int kMaxLocalRefs = 512;

enum class FailureMode {
  kPendingException,  // the call fails and leaves an exception pending
  kNullResult,        // the call returns null or false, nothing pending
};

struct FakeInterface {
  std::string name;
  std::string own;        // empty: the helper has none
  std::string broadcast;  // empty: the helper has none
};

// How the fake's helper gets its part wrong, as an app's NetIFInfo may.
struct FakeHelperFaults {
  bool classMissing = false;  // FindClass of the helper: NoClassDefFoundError
  std::string missingMethod;  // GetStaticMethodID of it: NoSuchMethodError
  std::string throwsIn;       // calls of that method throw
  std::string falseIn;        // that boolean method returns false
  bool negativeCount = false;
  int nullElement = -1;  // the fill leaves this element null
  int nullName = -1;     // getNetworkInterfaceName returns null for it
};

class FakeJni {
 public:
  explicit FakeJni(std::vector<FakeInterface> interfaces);
  ~FakeJni();
  FakeJni(const FakeJni&) = delete;
  FakeJni& operator=(const FakeJni&) = delete;

  JNIEnv* env() { return &env_; }

  // Makes the helper misbehave from now on.
  void ScriptHelper(const FakeHelperFaults& faults);
  // Says that the test builds an endpoint table, whose nested address
  // lookups may fail without failing the build.
  void ExpectTableBuild();
  // Makes failable call number `n` (1-based) fail; 0 never fails.
  void FailCall(int n, FailureMode mode);
  // Whether the chosen call was reached (and so failed).
  bool failed() const;
  // Whether the failed call served an address lookup nested in a table
  // build, whose failure the build survives.
  bool failedInsideLookup() const;
  // The JNI function that failed.
  std::string failedFunction() const;
  // How many failable calls have been made.
  int failableCalls() const;

  bool exceptionPending() const;
  // The pending exception's text: "earlier" for SetPendingException's,
  // "injected" for a failed call's; "" when none is pending.
  std::string pendingException() const;
  void SetPendingException();

  int liveLocalRefs() const;
  // The most local references that were live at once, and how many the
  // library may hold: JNI's guaranteed 16, or what EnsureLocalCapacity
  // granted. Making more than that is recorded as a violation.
  int peakLocalRefs() const;
  int localCapacity() const;
  int livePins() const;
  // Calls that JNI forbids while an exception is pending, and other misuse.
  const std::vector<std::string>& violations() const;
  // Every JNI call made through env(), in order: "FindClass <name>",
  // "GetStaticMethodID <method>", "CallStaticObjectMethod <method>", and the
  // function's bare name for the others.
  const std::vector<std::string>& calls() const;

  // Reads a Java string that the library handed back (for myNewStringUTF).
  std::string StringText(jstring string);
  // Arguments for the Java entry, made without counting as calls. The test
  // deletes them like any local reference.
  jstring NewArgumentString(const char* text);
  jbyteArray NewArgumentByteArray(const std::vector<jbyte>& bytes);
  std::vector<jbyte> ByteArrayContents(jbyteArray array);

  struct Impl;

 private:
  JNINativeInterface_ functions_;
  JNIEnv env_;
  Impl* impl_;

  friend struct Impl;
};

}  // namespace mivo_test

#endif  // MIVOQUORVANE_TESTS_FAKEJNI_FAKE_JNI_H
