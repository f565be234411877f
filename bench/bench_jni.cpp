// SPDX-License-Identifier: Apache-2.0
// The native half of the in-VM benchmarks (VmBench.java): the floors as
// native methods, so that they pay the same VM transitions as the library,
// and the C export called from a native method with the VM's own JNIEnv.
#include <jni.h>

#include <cstdio>

#include "floor.h"
#include "mivoquorvane.h"

namespace {

const char* Own(jint link) { return link == 3 ? "198.18.3.1" : "198.18.1.1"; }
const char* Broadcast(jint link) { return link == 3 ? "198.18.3.255" : "198.18.1.255"; }

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_bench_VmBench_floorRoundTrip(JNIEnv*, jclass,
                                                                                jint link) {
  return mivo_bench::FloorRoundTrip(Own(link), Broadcast(link)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_bench_VmBench_floorScan(JNIEnv* env, jclass,
                                                                           jint link,
                                                                           jbyteArray mac) {
  uint8_t found[6];
  if (!mivo_bench::FloorScan(Own(link), Broadcast(link), "searched", found, 1000)) {
    return JNI_FALSE;
  }
  env->SetByteArrayRegion(mac, 0, 6, reinterpret_cast<const jbyte*>(found));
  return JNI_TRUE;
}

JNIEXPORT jboolean JNICALL Java_com_kavro_quorvane_bench_VmBench_cExport(JNIEnv* env, jclass) {
  uint8_t mac[6];
  return GetMacAddressWithDirectedBroadcastAddress(env, "bench", mac, sizeof mac, 2000) ? JNI_TRUE
                                                                                        : JNI_FALSE;
}

}  // extern "C"

namespace {

// Times `step` over `calls` runs and prints its mean, in µs.
template <typename Step>
void Stage(const char* name, int calls, Step step) {
  for (int i = 0; i < calls / 10; ++i) step();
  const double start = mivo_bench::NowMicros();
  for (int i = 0; i < calls; ++i) step();
  std::printf("VALUE stage-%s %.2f us\n", name, (mivo_bench::NowMicros() - start) / calls);
}

// Times `step` right after `before` (untimed), over `calls` runs, and
// prints its mean, in µs: the step as it runs inside a real call, with the
// caches that `before` has cooled.
template <typename Before, typename Step>
void StageAfter(const char* name, int calls, Before before, Step step) {
  for (int i = 0; i < calls / 10; ++i) {
    before();
    step();
  }
  double total = 0;
  for (int i = 0; i < calls; ++i) {
    before();
    const double start = mivo_bench::NowMicros();
    step();
    total += mivo_bench::NowMicros() - start;
  }
  std::printf("VALUE stage-%s %.2f us\n", name, total / calls);
}

}  // namespace

// Where the time of one table build goes in this VM: each JNI step that a
// build of one interface makes, timed alone and hot, and the build itself;
// then all of those steps together, hot and right after a round trip.
extern "C" JNIEXPORT void JNICALL Java_com_kavro_quorvane_bench_VmBench_stages(JNIEnv* env, jclass,
                                                                               jint calls) {
  const char* helperName = "com/kavro/quorvane/NetIFInfo";
  Stage("find-helper-class", calls, [&] { env->DeleteLocalRef(env->FindClass(helperName)); });
  Stage("find-interface-class", calls,
        [&] { env->DeleteLocalRef(env->FindClass("java/net/NetworkInterface")); });
  jclass helper = env->FindClass(helperName);
  jclass interfaceClass = env->FindClass("java/net/NetworkInterface");
  Stage("four-method-ids", calls, [&] {
    env->GetStaticMethodID(helper, "getNetworkInterfaceName",
                           "(Ljava/net/NetworkInterface;)Ljava/lang/String;");
    env->GetStaticMethodID(helper, "getTargetSmartDeviceNetIfNum", "([I)Z");
    env->GetStaticMethodID(helper, "createNetworkInterfaceArray",
                           "([Ljava/net/NetworkInterface;I)Z");
    env->GetStaticMethodID(helper, "getMyAddress", "(Ljava/lang/String;I)Ljava/lang/String;");
  });
  jmethodID count = env->GetStaticMethodID(helper, "getTargetSmartDeviceNetIfNum", "([I)Z");
  jmethodID fill = env->GetStaticMethodID(helper, "createNetworkInterfaceArray",
                                          "([Ljava/net/NetworkInterface;I)Z");
  jmethodID nameOf = env->GetStaticMethodID(helper, "getNetworkInterfaceName",
                                            "(Ljava/net/NetworkInterface;)Ljava/lang/String;");
  jmethodID address =
      env->GetStaticMethodID(helper, "getMyAddress", "(Ljava/lang/String;I)Ljava/lang/String;");
  Stage("count", calls, [&] {
    jintArray a = env->NewIntArray(1);
    env->CallStaticBooleanMethod(helper, count, a);
    jint* e = env->GetIntArrayElements(a, nullptr);
    env->ReleaseIntArrayElements(a, e, 0);
    env->DeleteLocalRef(a);
  });
  jobject link = nullptr;
  Stage("fill", calls, [&] {
    jobjectArray a = env->NewObjectArray(1, interfaceClass, nullptr);
    env->CallStaticBooleanMethod(helper, fill, a, 1);
    if (link != nullptr) env->DeleteLocalRef(link);
    link = env->GetObjectArrayElement(a, 0);
    env->DeleteLocalRef(a);
  });
  jstring name = nullptr;
  Stage("name", calls, [&] {
    if (name != nullptr) env->DeleteLocalRef(name);
    name = static_cast<jstring>(env->CallStaticObjectMethod(helper, nameOf, link));
    const char* chars = env->GetStringUTFChars(name, nullptr);
    env->ReleaseStringUTFChars(name, chars);
  });
  Stage("two-address-lookups", calls, [&] {
    for (jint kind = 1; kind >= 0; --kind) {
      jstring text = static_cast<jstring>(env->CallStaticObjectMethod(helper, address, name, kind));
      const char* chars = env->GetStringUTFChars(text, nullptr);
      env->ReleaseStringUTFChars(text, chars);
      env->DeleteLocalRef(text);
    }
  });
  Stage("exception-checks-x12", calls, [&] {
    for (int i = 0; i < 12; ++i) env->ExceptionOccurred();
  });
  Stage("table-build", calls, [&] {
    TarqBroadcastInfo* table = nullptr;
    int32_t n = 0;
    quorvaneCreateTarqBroadcastInfo(env, "255.255.255.255", &table, &n);
    quorvaneDestroyTarqBroadcastInfo(table, n);
  });
  Stage("table-syscalls", calls, [] { mivo_bench::FloorTableEntry("pq1", "198.18.1.1"); });

  // The JNI steps of one build of one interface, as the library makes them.
  auto jniSteps = [&] {
    jclass h = env->FindClass(helperName);
    env->GetStaticMethodID(h, "getNetworkInterfaceName",
                           "(Ljava/net/NetworkInterface;)Ljava/lang/String;");
    jclass c = env->FindClass("java/net/NetworkInterface");
    env->GetStaticMethodID(h, "getTargetSmartDeviceNetIfNum", "([I)Z");
    env->GetStaticMethodID(h, "createNetworkInterfaceArray", "([Ljava/net/NetworkInterface;I)Z");
    env->GetStaticMethodID(h, "getMyAddress", "(Ljava/lang/String;I)Ljava/lang/String;");
    jintArray n = env->NewIntArray(1);
    env->CallStaticBooleanMethod(h, count, n);
    jint* e = env->GetIntArrayElements(n, nullptr);
    jobjectArray a = env->NewObjectArray(1, c, nullptr);
    env->CallStaticBooleanMethod(h, fill, a, 1);
    jobject ni = env->GetObjectArrayElement(a, 0);
    env->DeleteLocalRef(a);
    env->ReleaseIntArrayElements(n, e, 0);
    env->DeleteLocalRef(n);
    env->DeleteLocalRef(c);
    jstring s = static_cast<jstring>(env->CallStaticObjectMethod(h, nameOf, ni));
    const char* chars = env->GetStringUTFChars(s, nullptr);
    for (jint kind = 1; kind >= 0; --kind) {
      jstring text = static_cast<jstring>(env->CallStaticObjectMethod(h, address, s, kind));
      const char* t = env->GetStringUTFChars(text, nullptr);
      env->ReleaseStringUTFChars(text, t);
      env->DeleteLocalRef(text);
    }
    for (int i = 0; i < 12; ++i) env->ExceptionOccurred();
    env->ReleaseStringUTFChars(s, chars);
    env->DeleteLocalRef(s);
    env->DeleteLocalRef(ni);
    env->DeleteLocalRef(h);
  };
  Stage("jni-steps-hot", calls, jniSteps);
  StageAfter(
      "jni-steps-after-round-trip", calls / 10,
      [] { mivo_bench::FloorRoundTrip("198.18.1.1", "198.18.1.255"); }, jniSteps);
  env->DeleteLocalRef(name);
  env->DeleteLocalRef(link);
  env->DeleteLocalRef(interfaceClass);
  env->DeleteLocalRef(helper);
}
