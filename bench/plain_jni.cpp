// SPDX-License-Identifier: Apache-2.0
#include "plain_jni.h"

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace mivo_bench {
namespace {

constexpr int kMaxInterfaces = 16;

// Every object the helper hands out is one of these, told apart by kind.
struct Obj {
  enum Kind { kClass, kIntArray, kObjectArray, kInterface, kString } kind;
  int index;         // the interface, for kInterface and kString
  const char* text;  // for kString
  jint value;        // for kIntArray
};

struct State {
  const PlainInterface* interfaces = nullptr;
  int count = 0;
  Obj helperClass{Obj::kClass, 0, nullptr, 0};
  Obj interfaceClass{Obj::kClass, 1, nullptr, 0};
  Obj countArray{Obj::kIntArray, 0, nullptr, 0};
  Obj interfaceArray{Obj::kObjectArray, 0, nullptr, 0};
  Obj interfaceObjs[kMaxInterfaces];
  Obj names[kMaxInterfaces];
  Obj addresses[kMaxInterfaces][2];
  JNINativeInterface_ functions;
  JNIEnv env;
};

State g_state;

enum Method { kName = 1, kCount, kFill, kAddress };

jobject Ref(Obj* obj) { return reinterpret_cast<jobject>(obj); }
Obj* Of(jobject ref) { return reinterpret_cast<Obj*>(ref); }

jclass JNICALL FindClass(JNIEnv*, const char* name) {
  return reinterpret_cast<jclass>(std::strcmp(name, "java/net/NetworkInterface") == 0
                                      ? &g_state.interfaceClass
                                      : &g_state.helperClass);
}

jmethodID JNICALL GetStaticMethodID(JNIEnv*, jclass, const char* name, const char*) {
  const Method m = std::strcmp(name, "getNetworkInterfaceName") == 0        ? kName
                   : std::strcmp(name, "getTargetSmartDeviceNetIfNum") == 0 ? kCount
                   : std::strcmp(name, "createNetworkInterfaceArray") == 0  ? kFill
                                                                            : kAddress;
  return reinterpret_cast<jmethodID>(static_cast<intptr_t>(m));
}

jboolean JNICALL CallStaticBooleanMethodV(JNIEnv*, jclass, jmethodID id, va_list args) {
  if (reinterpret_cast<intptr_t>(id) == kCount) {
    Of(va_arg(args, jobject))->value = g_state.count;
  }
  return JNI_TRUE;  // the array elements are served from the state itself
}

jobject JNICALL CallStaticObjectMethodV(JNIEnv*, jclass, jmethodID id, va_list args) {
  Obj* arg = Of(va_arg(args, jobject));
  if (reinterpret_cast<intptr_t>(id) == kName) return Ref(&g_state.names[arg->index]);
  const jint kind = va_arg(args, jint);
  if (kind != 0 && kind != 1) return nullptr;
  return Ref(&g_state.addresses[arg->index][kind]);
}

const char* JNICALL GetStringUTFChars(JNIEnv*, jstring string, jboolean* isCopy) {
  if (isCopy != nullptr) *isCopy = JNI_FALSE;
  return Of(string)->text;
}

jstring JNICALL NewStringUTF(JNIEnv*, const char* text) {
  for (int i = 0; i < g_state.count; ++i) {
    if (std::strcmp(g_state.interfaces[i].name, text) == 0)
      return reinterpret_cast<jstring>(&g_state.names[i]);
  }
  return nullptr;
}

jintArray JNICALL NewIntArray(JNIEnv*, jsize) {
  return reinterpret_cast<jintArray>(&g_state.countArray);
}
jint* JNICALL GetIntArrayElements(JNIEnv*, jintArray array, jboolean*) { return &Of(array)->value; }
jobjectArray JNICALL NewObjectArray(JNIEnv*, jsize, jclass, jobject) {
  return reinterpret_cast<jobjectArray>(&g_state.interfaceArray);
}
jobject JNICALL GetObjectArrayElement(JNIEnv*, jobjectArray, jsize index) {
  return Ref(&g_state.interfaceObjs[index]);
}
jint JNICALL EnsureLocalCapacity(JNIEnv*, jint) { return JNI_OK; }
jthrowable JNICALL ExceptionOccurred(JNIEnv*) { return nullptr; }
void JNICALL ExceptionClear(JNIEnv*) {}
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
void JNICALL ReleaseStringUTFChars(JNIEnv*, jstring, const char*) {}
void JNICALL ReleaseIntArrayElements(JNIEnv*, jintArray, jint*, jint) {}

[[noreturn]] void Unexpected() { std::abort(); }

}  // namespace

JNIEnv* PlainEnv(const PlainInterface* interfaces, int count) {
  State& s = g_state;
  s.interfaces = interfaces;
  s.count = count < kMaxInterfaces ? count : kMaxInterfaces;
  for (int i = 0; i < s.count; ++i) {
    s.interfaceObjs[i] = {Obj::kInterface, i, nullptr, 0};
    s.names[i] = {Obj::kString, i, interfaces[i].name, 0};
    s.addresses[i][0] = {Obj::kString, i, interfaces[i].own, 0};
    s.addresses[i][1] = {Obj::kString, i, interfaces[i].broadcast, 0};
  }
  void** slots = reinterpret_cast<void**>(&s.functions);
  for (size_t i = 0; i < sizeof s.functions / sizeof(void*); ++i) {
    slots[i] = reinterpret_cast<void*>(&Unexpected);
  }
  s.functions.FindClass = FindClass;
  s.functions.GetStaticMethodID = GetStaticMethodID;
  s.functions.CallStaticBooleanMethodV = CallStaticBooleanMethodV;
  s.functions.CallStaticObjectMethodV = CallStaticObjectMethodV;
  s.functions.GetStringUTFChars = GetStringUTFChars;
  s.functions.ReleaseStringUTFChars = ReleaseStringUTFChars;
  s.functions.NewStringUTF = NewStringUTF;
  s.functions.NewIntArray = NewIntArray;
  s.functions.GetIntArrayElements = GetIntArrayElements;
  s.functions.ReleaseIntArrayElements = ReleaseIntArrayElements;
  s.functions.NewObjectArray = NewObjectArray;
  s.functions.GetObjectArrayElement = GetObjectArrayElement;
  s.functions.EnsureLocalCapacity = EnsureLocalCapacity;
  s.functions.ExceptionOccurred = ExceptionOccurred;
  s.functions.ExceptionClear = ExceptionClear;
  s.functions.DeleteLocalRef = DeleteLocalRef;
  s.env.functions = &s.functions;
  return &s.env;
}

}  // namespace mivo_bench
