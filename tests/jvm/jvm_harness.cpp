// SPDX-License-Identifier: Apache-2.0
#include "jvm/jvm_harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace mivo_test {
namespace {

JavaVM* g_vm = nullptr;
std::once_flag g_started;

void StartVm() {
  // Tests may point the VM at other classes (the reference helper, say).
  const char* classPath = std::getenv("MIVO_TEST_CLASSPATH");
  std::string classPathOption =
      std::string("-Djava.class.path=") + (classPath != nullptr ? classPath : MIVO_TEST_CLASSES);
  std::vector<std::string> texts = {
      classPathOption,
      // The scripted helper makes NetworkInterface objects for interfaces
      // that this machine does not have.
      "--add-opens=java.base/java.net=ALL-UNNAMED",
      "-Xss1m",
      // A heap committed and touched up front, so that resident memory
      // shows the library's use, not the heap's growth.
      "-Xms96m",
      "-Xmx96m",
      "-XX:+AlwaysPreTouch",
      "-XX:+UseSerialGC",
      "-XX:TieredStopAtLevel=1",
  };
  // Every test checks its JNI use; a benchmark may time the VM as apps run it.
  const char* checks = std::getenv("MIVO_TEST_CHECK_JNI");
  if (checks == nullptr || std::string(checks) != "0") {
    texts.push_back("-Xcheck:jni");
  }
  std::vector<JavaVMOption> options(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    options[i].optionString = const_cast<char*>(texts[i].c_str());
    options[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args = {};
  args.version = JNI_VERSION_1_8;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  JNIEnv* env = nullptr;
  if (JNI_CreateJavaVM(&g_vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) {
    std::fprintf(stderr, "could not start the Java VM\n");
    std::abort();
  }
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "test harness: %s\n", what);
    std::abort();
  }
}

}  // namespace

JNIEnv* Env() {
  std::call_once(g_started, StartVm);
  JNIEnv* env = nullptr;
  if (g_vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_8) == JNI_OK) {
    return env;
  }
  Check(g_vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&env), nullptr) == JNI_OK,
        "attach");
  return env;
}

void ConfigureHelper(const std::string& text) {
  JNIEnv* env = Env();
  jclass helper = env->FindClass("com/kavro/quorvane/NetIFInfo");
  Check(helper != nullptr, "no NetIFInfo class");
  jmethodID configure = env->GetStaticMethodID(helper, "configure", "(Ljava/lang/String;)V");
  Check(configure != nullptr, "no configure method");
  jstring arg = env->NewStringUTF(text.c_str());
  env->CallStaticVoidMethod(helper, configure, arg);
  if (env->ExceptionCheck()) {
    env->ExceptionDescribe();
    Check(false, "configure threw");
  }
  env->DeleteLocalRef(arg);
  env->DeleteLocalRef(helper);
}

int HelperCalls() {
  JNIEnv* env = Env();
  jclass helper = env->FindClass("com/kavro/quorvane/NetIFInfo");
  Check(helper != nullptr, "no NetIFInfo class");
  jmethodID calls = env->GetStaticMethodID(helper, "calls", "()I");
  Check(calls != nullptr, "no calls method");
  const jint n = env->CallStaticIntMethod(helper, calls);
  Check(!env->ExceptionCheck(), "calls threw");
  env->DeleteLocalRef(helper);
  return n;
}

bool TakePendingException() {
  JNIEnv* env = Env();
  if (!env->ExceptionCheck()) {
    return false;
  }
  env->ExceptionClear();
  return true;
}

}  // namespace mivo_test
