// SPDX-License-Identifier: Apache-2.0
#include "helper_check.h"

#include <cstdio>
#include <cstring>

#include "common/scoped_jni.h"

namespace tarq_diag {

namespace {

using mivo::ScopedIntArrayElements;
using mivo::ScopedLocalRef;
using mivo::ScopedUtfChars;
using mivo::StaticMethod;

// The helper's methods in the order the table build looks them up, each
// with the Java declaration that has its JNI signature.
struct HelperMethod {
  const StaticMethod* method;
  const char* declaration;
};

constexpr HelperMethod kHelperMethods[] = {
    {&mivo::kGetInterfaceName, "static String getNetworkInterfaceName(NetworkInterface)"},
    {&mivo::kGetInterfaceCount, "static boolean getTargetSmartDeviceNetIfNum(int[])"},
    {&mivo::kFillInterfaceArray,
     "static boolean createNetworkInterfaceArray(NetworkInterface[], int)"},
    {&mivo::kGetMyAddress, "static String getMyAddress(String, int)"},
};

const char* DeclarationOf(const StaticMethod* method) {
  for (const HelperMethod& m : kHelperMethods) {
    if (m.method == method) return m.declaration;
  }
  return "";
}

// Copies at most size - 1 bytes of `text`, without cutting a UTF-8 sequence.
void CopyCut(const char* text, char* out, size_t size) {
  size_t length = strnlen(text, size - 1);
  if (text[length] != '\0') {
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
  }
  std::memcpy(out, text, length);
  out[length] = '\0';
}

// `thrown`.toString(), the exception's class and message, into `out`; "" when
// the VM cannot say. Leaves no exception pending.
void Describe(JNIEnv* env, jthrowable thrown, char* out, size_t size) {
  out[0] = '\0';
  const ScopedLocalRef<jclass> throwable(env, env->FindClass("java/lang/Throwable"));
  if (mivo::ClearPendingException(env) || throwable.get() == nullptr) return;
  const jmethodID toString = env->GetMethodID(throwable.get(), "toString", "()Ljava/lang/String;");
  if (mivo::ClearPendingException(env) || toString == nullptr) return;
  const ScopedLocalRef<jstring> text(env,
                                     static_cast<jstring>(env->CallObjectMethod(thrown, toString)));
  if (mivo::ClearPendingException(env) || text.get() == nullptr) return;
  const ScopedUtfChars chars(env, text.get());
  if (mivo::ClearPendingException(env) || chars.c_str() == nullptr) return;
  CopyCut(chars.c_str(), out, size);
}

// Clears a pending exception, deletes its reference, and describes it into
// `check`. Returns whether one was pending.
bool TakeException(JNIEnv* env, HelperCheck* check) {
  const ScopedLocalRef<jthrowable> thrown(env, env->ExceptionOccurred());
  if (thrown.get() == nullptr) return false;
  env->ExceptionClear();
  Describe(env, thrown.get(), check->exception, sizeof check->exception);
  return true;
}

// The check of one call into the helper: `check` names `method` and the
// fault when the call threw (`threw`) or gave the wrong answer.
bool Faulted(HelperCheck* check, const StaticMethod& method, bool threw, HelperFault wrongAnswer) {
  if (!threw && wrongAnswer == HelperFault::kNone) return false;
  check->method = &method;
  check->fault = threw ? HelperFault::kThrew : wrongAnswer;
  return true;
}

struct Methods {
  jmethodID name = nullptr;
  jmethodID count = nullptr;
  jmethodID fill = nullptr;
};

// Looks up the four methods; names the first missing one in `check`.
bool FindMethods(JNIEnv* env, jclass helper, Methods* found, HelperCheck* check) {
  jmethodID ids[4] = {};
  for (size_t i = 0; i < sizeof kHelperMethods / sizeof kHelperMethods[0]; ++i) {
    const StaticMethod& m = *kHelperMethods[i].method;
    ids[i] = env->GetStaticMethodID(helper, m.name, m.signature);
    if (TakeException(env, check) || ids[i] == nullptr) {
      // Its NoSuchMethodError says no more than the name and signature do.
      check->exception[0] = '\0';
      check->fault = HelperFault::kMethodMissing;
      check->method = &m;
      return false;
    }
  }
  found->name = ids[0];
  found->count = ids[1];
  found->fill = ids[2];
  return true;
}

// The count, as the build asks it. Returns false when the check ends here.
bool AskCount(JNIEnv* env, jclass helper, jmethodID count, HelperCheck* check) {
  const ScopedLocalRef<jintArray> box(env, env->NewIntArray(1));
  if (mivo::ClearPendingException(env) || box.get() == nullptr) return false;
  const jboolean counted = env->CallStaticBooleanMethod(helper, count, box.get());
  if (Faulted(check, mivo::kGetInterfaceCount, TakeException(env, check),
              counted != JNI_TRUE ? HelperFault::kReturnedFalse : HelperFault::kNone)) {
    return false;
  }
  const ScopedIntArrayElements n(env, box.get());
  if (mivo::ClearPendingException(env) || n.get() == nullptr) return false;
  check->count = n.get()[0];
  if (check->count < 0)
    Faulted(check, mivo::kGetInterfaceCount, false, HelperFault::kCountMismatch);
  return check->count > 0;
}

// The fill and each interface's name, one element at a time, so that only
// a few references are live whatever the count.
void AskInterfaces(JNIEnv* env, jclass helper, const Methods& m, HelperCheck* check) {
  const ScopedLocalRef<jclass> type(env, env->FindClass(mivo::kNetworkInterfaceClass));
  if (mivo::ClearPendingException(env) || type.get() == nullptr) return;
  const ScopedLocalRef<jobjectArray> array(env,
                                           env->NewObjectArray(check->count, type.get(), nullptr));
  if (mivo::ClearPendingException(env) || array.get() == nullptr) return;
  const jboolean filled = env->CallStaticBooleanMethod(helper, m.fill, array.get(), check->count);
  if (Faulted(check, mivo::kFillInterfaceArray, TakeException(env, check),
              filled != JNI_TRUE ? HelperFault::kReturnedFalse : HelperFault::kNone)) {
    return;
  }
  for (int i = 0; i < check->count; ++i) {
    const ScopedLocalRef<jobject> element(env, env->GetObjectArrayElement(array.get(), i));
    if (mivo::ClearPendingException(env)) return;
    check->index = i;
    if (element.get() == nullptr) {
      Faulted(check, mivo::kFillInterfaceArray, false, HelperFault::kCountMismatch);
      return;
    }
    const ScopedLocalRef<jstring> name(
        env, static_cast<jstring>(env->CallStaticObjectMethod(helper, m.name, element.get())));
    if (Faulted(check, mivo::kGetInterfaceName, TakeException(env, check),
                name.get() == nullptr ? HelperFault::kReturnedNull : HelperFault::kNone)) {
      return;
    }
  }
  check->index = -1;
}

void AppendMethod(tarq_probe::TextBuffer* out, const StaticMethod& m) {
  out->Append(",\"method\":");
  tarq_probe::AppendJsonString(out, m.name);
  out->Append(",\"signature\":");
  tarq_probe::AppendJsonString(out, m.signature);
}

}  // namespace

HelperCheck CheckHelper(JNIEnv* env) {
  HelperCheck check;
  const ScopedLocalRef<jclass> helper(env, env->FindClass(mivo::kHelperClass));
  if (TakeException(env, &check) || helper.get() == nullptr) {
    check.fault = HelperFault::kClassMissing;
    return check;
  }
  Methods methods;
  if (!FindMethods(env, helper.get(), &methods, &check)) return check;
  if (AskCount(env, helper.get(), methods.count, &check)) {
    AskInterfaces(env, helper.get(), methods, &check);
  }
  return check;
}

const char* FaultCause(HelperFault fault) {
  switch (fault) {
    case HelperFault::kNone:
      return nullptr;
    case HelperFault::kClassMissing:
      return "helper-class-missing";
    case HelperFault::kMethodMissing:
      return "helper-method-missing";
    case HelperFault::kThrew:
      return "helper-threw";
    case HelperFault::kReturnedFalse:
      return "helper-returned-false";
    case HelperFault::kReturnedNull:
      return "helper-returned-null";
    case HelperFault::kCountMismatch:
      return "helper-count-mismatch";
  }
  return nullptr;
}

void AppendFaultFields(tarq_probe::TextBuffer* out, const HelperCheck& check) {
  char why[768];
  const StaticMethod* m = check.method;
  const char* name = m != nullptr ? m->name : "";
  switch (check.fault) {
    case HelperFault::kNone:
      return;
    case HelperFault::kClassMissing:
      std::snprintf(why, sizeof why,
                    "the app's helper class com.kavro.quorvane.NetIFInfo was not found, so no "
                    "interface could be asked for: either a shrunk build (R8 or ProGuard) removed "
                    "or renamed it because the library's keep rules were not applied (add the "
                    "AAR, or its proguard.txt, to the shrunk build), or the class was copied into "
                    "another package than com.kavro.quorvane (move it back: the library finds it "
                    "by that exact name)");
      break;
    case HelperFault::kMethodMissing:
      std::snprintf(why, sizeof why,
                    "NetIFInfo has no static method %s with the JNI signature %s: declare it "
                    "exactly as `%s` (it is missing, not static, takes or returns other types, "
                    "or a shrunk build removed it without the library's keep rules)",
                    name, m->signature, DeclarationOf(m));
      break;
    case HelperFault::kThrew:
      std::snprintf(why, sizeof why,
                    "NetIFInfo.%s threw %s: the helper must not throw; catch what it calls "
                    "(NetworkInterface throws SocketException) and answer with fewer interfaces, "
                    "or none",
                    name, check.exception[0] != '\0' ? check.exception : "an exception");
      break;
    case HelperFault::kReturnedFalse:
      std::snprintf(why, sizeof why,
                    m == &mivo::kGetInterfaceCount
                        ? "NetIFInfo.%s returned false: it must store the number of interfaces "
                          "in element 0 and return true (no interface is 0, and true)"
                        : "NetIFInfo.%s returned false: it must fill all the elements it is "
                          "given with the interfaces it counted, and return true",
                    name);
      break;
    case HelperFault::kReturnedNull:
      std::snprintf(why, sizeof why,
                    "NetIFInfo.%s returned null for interface element %d: it must return the "
                    "interface's name (NetworkInterface.getName())",
                    name, check.index);
      break;
    case HelperFault::kCountMismatch:
      if (check.count < 0) {
        std::snprintf(why, sizeof why,
                      "NetIFInfo.getTargetSmartDeviceNetIfNum stored %d: the number of "
                      "interfaces is 0 or more",
                      check.count);
      } else {
        std::snprintf(why, sizeof why,
                      "NetIFInfo.getTargetSmartDeviceNetIfNum counted %d interfaces, but "
                      "createNetworkInterfaceArray left element %d of the array null: both must "
                      "answer from the same list of interfaces",
                      check.count, check.index);
      }
      break;
  }
  out->Format(",\"cause\":\"%s\",\"why\":", FaultCause(check.fault));
  tarq_probe::AppendJsonString(out, why);
  out->Append(",\"class\":\"com.kavro.quorvane.NetIFInfo\"");
  if (m != nullptr) AppendMethod(out, *m);
  if (check.fault == HelperFault::kCountMismatch || check.fault == HelperFault::kReturnedNull) {
    out->Format(",\"count\":%d,\"index\":%d", check.count, check.index);
  }
  if (check.exception[0] != '\0') {
    out->Append(",\"exception\":");
    tarq_probe::AppendJsonString(out, check.exception);
  }
}

}  // namespace tarq_diag
