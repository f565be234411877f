// SPDX-License-Identifier: Apache-2.0
#include "fakejni/fake_jni.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>

namespace mivo_test {

struct FakeJni::Impl {
  enum class Kind { kClass, kString, kIntArray, kByteArray, kObjectArray, kThrowable, kInterface };
  struct Obj {
    Kind kind;
    std::string text;
    std::vector<jint> ints;
    std::vector<jbyte> bytes;
    std::vector<Obj*> elements;
    bool address = false;  // a string that getMyAddress returned
  };
  struct Ref {
    Obj* obj;
  };
  struct Method {
    std::string name;
  };

  std::vector<FakeInterface> interfaces;
  FakeHelperFaults helper;
  std::deque<Obj> objects;
  std::set<Ref*> liveRefs;
  std::map<const void*, std::string> pins;
  std::deque<Method> methods;
  std::vector<std::string> violations;
  // Every JNI call the library made, in order (method calls and lookups
  // with the method's name).
  std::vector<std::string> calls;

  Obj* pending = nullptr;
  int failAt = 0;
  FailureMode mode = FailureMode::kPendingException;
  bool failed = false;
  bool failedInsideLookup = false;
  std::string failedFunction;
  int failableCalls = 0;
  // Set by a test of the table builder, whose nested address lookups may
  // fail without failing the build.
  bool tableBuild = false;
  // Local references: what JNI promises without a request, raised by
  // EnsureLocalCapacity, and the most that were ever live at once.
  int capacity = kGuaranteedLocalRefs;
  int peakRefs = 0;
  bool overCapacity = false;

  static Impl* From(JNIEnv* env);
  static Impl* Traced(JNIEnv* env, const char* fn, const std::string& method = {}) {
    Impl* impl = From(env);
    impl->calls.push_back(method.empty() ? fn : std::string(fn) + " " + method);
    return impl;
  }

  Obj* NewObj(Kind kind, std::string text = {}) {
    objects.push_back(Obj{kind, std::move(text), {}, {}, {}});
    return &objects.back();
  }
  jobject NewRef(Obj* obj) {
    if (obj == nullptr) return nullptr;
    Ref* ref = new Ref{obj};
    liveRefs.insert(ref);
    const int live = static_cast<int>(liveRefs.size());
    if (live > peakRefs) peakRefs = live;
    if (live > capacity && !overCapacity) {
      overCapacity = true;
      violations.push_back("local reference " + std::to_string(live) +
                           " made beyond the ensured capacity of " + std::to_string(capacity));
    }
    return reinterpret_cast<jobject>(ref);
  }
  Obj* Deref(jobject handle, const char* fn) {
    if (handle == nullptr) {
      violations.push_back(std::string(fn) + ": null reference");
      return nullptr;
    }
    Ref* ref = reinterpret_cast<Ref*>(handle);
    if (liveRefs.count(ref) == 0) {
      violations.push_back(std::string(fn) + ": dead or foreign reference");
      return nullptr;
    }
    return ref->obj;
  }
  // Every failable call goes through here first. `lookupCall` tells whether
  // the call serves an address lookup.
  bool ShouldFail(const char* fn, bool lookupCall = false) {
    if (pending != nullptr) {
      violations.push_back(std::string(fn) + " called with an exception pending");
    }
    ++failableCalls;
    if (failableCalls != failAt) return false;
    failed = true;
    failedFunction = fn;
    failedInsideLookup = tableBuild && lookupCall;
    if (mode == FailureMode::kPendingException) {
      pending = NewObj(Kind::kThrowable, "injected");
    }
    return true;
  }
  // The helper's own exception, as a Java method of it throws one.
  void Throw(const std::string& text) { pending = NewObj(Kind::kThrowable, text); }
  void Unchecked(const char* fn) {
    if (pending != nullptr) {
      violations.push_back(std::string(fn) + " called with an exception pending");
    }
  }
};

namespace {

FakeJni* g_current = nullptr;
using Impl = FakeJni::Impl;
using Kind = Impl::Kind;
constexpr char kHelper[] = "com/kavro/quorvane/NetIFInfo";
constexpr char kInterfaceClass[] = "java/net/NetworkInterface";
constexpr char kThrowableClass[] = "java/lang/Throwable";

const FakeInterface* FindInterface(Impl* impl, const std::string& name) {
  for (const FakeInterface& i : impl->interfaces) {
    if (i.name == name) return &i;
  }
  return nullptr;
}

jclass JNICALL FindClass(JNIEnv* env, const char* name) {
  Impl* impl = Impl::Traced(env, "FindClass", name);
  if (impl->ShouldFail("FindClass")) return nullptr;
  if (std::strcmp(name, kHelper) == 0 && impl->helper.classMissing) {
    impl->Throw(std::string("java.lang.NoClassDefFoundError: ") + name);
    return nullptr;
  }
  if (std::strcmp(name, kHelper) != 0 && std::strcmp(name, kInterfaceClass) != 0 &&
      std::strcmp(name, kThrowableClass) != 0) {
    impl->violations.push_back(std::string("FindClass of unexpected ") + name);
    return nullptr;
  }
  return static_cast<jclass>(impl->NewRef(impl->NewObj(Kind::kClass, name)));
}

jmethodID JNICALL GetStaticMethodID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  Impl* impl = Impl::Traced(env, "GetStaticMethodID", name);
  if (impl->ShouldFail("GetStaticMethodID", std::strcmp(name, "getMyAddress") == 0)) {
    return nullptr;
  }
  Impl::Obj* obj = impl->Deref(cls, "GetStaticMethodID");
  if (obj == nullptr || obj->kind != Kind::kClass || obj->text != kHelper) {
    impl->violations.push_back(std::string("GetStaticMethodID on a non-helper class for ") + name);
  }
  (void)sig;
  if (impl->helper.missingMethod == name) {
    impl->Throw(std::string("java.lang.NoSuchMethodError: ") + name);
    return nullptr;
  }
  impl->methods.push_back(Impl::Method{name});
  return reinterpret_cast<jmethodID>(&impl->methods.back());
}

// Instance methods: only Throwable.toString, with which an exception is told.
jmethodID JNICALL GetMethodID(JNIEnv* env, jclass cls, const char* name, const char* sig) {
  Impl* impl = Impl::From(env);
  if (impl->ShouldFail("GetMethodID")) return nullptr;
  Impl::Obj* obj = impl->Deref(cls, "GetMethodID");
  if (obj == nullptr || obj->text != kThrowableClass || std::strcmp(name, "toString") != 0 ||
      std::strcmp(sig, "()Ljava/lang/String;") != 0) {
    impl->violations.push_back(std::string("GetMethodID of unexpected ") + name);
  }
  impl->methods.push_back(Impl::Method{name});
  return reinterpret_cast<jmethodID>(&impl->methods.back());
}

const std::string& MethodName(jmethodID id) { return reinterpret_cast<Impl::Method*>(id)->name; }

// The C++ JNIEnv wrappers reach the va_list forms.
jobject JNICALL CallStaticObjectMethodV(JNIEnv* env, jclass cls, jmethodID id, va_list args) {
  Impl* impl = Impl::Traced(env, "CallStaticObjectMethod", MethodName(id));
  impl->Deref(cls, "CallStaticObjectMethod");
  if (impl->ShouldFail("CallStaticObjectMethod", MethodName(id) == "getMyAddress")) return nullptr;
  if (impl->helper.throwsIn == MethodName(id)) {
    impl->Throw("java.lang.IllegalStateException: scripted failure in " + MethodName(id));
    return nullptr;
  }
  jobject result = nullptr;
  if (MethodName(id) == "getMyAddress") {
    Impl::Obj* name = impl->Deref(va_arg(args, jstring), "getMyAddress name");
    const jint kind = va_arg(args, jint);
    const FakeInterface* iface = name != nullptr ? FindInterface(impl, name->text) : nullptr;
    const std::string* text = iface == nullptr ? nullptr
                              : kind == 0      ? &iface->own
                              : kind == 1      ? &iface->broadcast
                                               : nullptr;
    if (text != nullptr && !text->empty()) {
      Impl::Obj* address = impl->NewObj(Kind::kString, *text);
      address->address = true;
      result = impl->NewRef(address);
    }
  } else if (MethodName(id) == "getNetworkInterfaceName") {
    Impl::Obj* iface = impl->Deref(va_arg(args, jobject), "getNetworkInterfaceName");
    const bool nullName = iface != nullptr && impl->helper.nullName >= 0 &&
                          iface->text == impl->interfaces[impl->helper.nullName].name;
    if (iface != nullptr && !nullName) {
      result = impl->NewRef(impl->NewObj(Kind::kString, iface->text));
    }
  } else {
    impl->violations.push_back("CallStaticObjectMethod of " + MethodName(id));
  }
  return result;
}

jboolean JNICALL CallStaticBooleanMethodV(JNIEnv* env, jclass cls, jmethodID id, va_list args) {
  Impl* impl = Impl::Traced(env, "CallStaticBooleanMethod", MethodName(id));
  impl->Deref(cls, "CallStaticBooleanMethod");
  if (impl->ShouldFail("CallStaticBooleanMethod")) return JNI_FALSE;
  if (impl->helper.throwsIn == MethodName(id)) {
    impl->Throw("java.lang.IllegalStateException: scripted failure in " + MethodName(id));
    return JNI_FALSE;
  }
  jboolean result = JNI_FALSE;
  if (MethodName(id) == "getTargetSmartDeviceNetIfNum") {
    Impl::Obj* array = impl->Deref(va_arg(args, jobject), "getTargetSmartDeviceNetIfNum");
    if (array != nullptr && array->ints.size() == 1) {
      array->ints[0] = impl->helper.negativeCount ? -2 : static_cast<jint>(impl->interfaces.size());
      result = JNI_TRUE;
    }
  } else if (MethodName(id) == "createNetworkInterfaceArray") {
    Impl::Obj* array = impl->Deref(va_arg(args, jobject), "createNetworkInterfaceArray");
    const jint n = va_arg(args, jint);
    if (array != nullptr && static_cast<size_t>(n) == array->elements.size()) {
      for (jint i = 0; i < n; ++i) {
        if (i == impl->helper.nullElement) continue;
        array->elements[i] = impl->NewObj(Kind::kInterface, impl->interfaces[i].name);
      }
      result = JNI_TRUE;
    }
  } else {
    impl->violations.push_back("CallStaticBooleanMethod of " + MethodName(id));
  }
  if (impl->helper.falseIn == MethodName(id)) result = JNI_FALSE;
  return result;
}

jobject JNICALL CallObjectMethodV(JNIEnv* env, jobject obj, jmethodID id, va_list /*args*/) {
  Impl* impl = Impl::From(env);
  Impl::Obj* target = impl->Deref(obj, "CallObjectMethod");
  if (impl->ShouldFail("CallObjectMethod")) return nullptr;
  if (target == nullptr || target->kind != Kind::kThrowable || MethodName(id) != "toString") {
    impl->violations.push_back("CallObjectMethod of " + MethodName(id));
    return nullptr;
  }
  return impl->NewRef(impl->NewObj(Kind::kString, target->text));
}

jstring JNICALL NewStringUTF(JNIEnv* env, const char* text) {
  Impl* impl = Impl::Traced(env, "NewStringUTF");
  // Only the address lookups make strings.
  if (impl->ShouldFail("NewStringUTF", true)) return nullptr;
  return static_cast<jstring>(impl->NewRef(impl->NewObj(Kind::kString, text)));
}

const char* JNICALL GetStringUTFChars(JNIEnv* env, jstring string, jboolean* isCopy) {
  Impl* impl = Impl::Traced(env, "GetStringUTFChars");
  Impl::Obj* obj = impl->Deref(string, "GetStringUTFChars");
  if (impl->ShouldFail("GetStringUTFChars", obj != nullptr && obj->address)) return nullptr;
  if (obj == nullptr) return nullptr;
  char* chars = strdup(obj->text.c_str());
  impl->pins[chars] = "string chars";
  if (isCopy != nullptr) *isCopy = JNI_TRUE;
  return chars;
}

void JNICALL ReleaseStringUTFChars(JNIEnv* env, jstring string, const char* chars) {
  Impl* impl = Impl::Traced(env, "ReleaseStringUTFChars");
  impl->Deref(string, "ReleaseStringUTFChars");
  if (impl->pins.erase(chars) == 0) {
    impl->violations.push_back("ReleaseStringUTFChars of unpinned characters");
    return;
  }
  std::free(const_cast<char*>(chars));
}

jintArray JNICALL NewIntArray(JNIEnv* env, jsize length) {
  Impl* impl = Impl::Traced(env, "NewIntArray");
  if (impl->ShouldFail("NewIntArray")) return nullptr;
  Impl::Obj* obj = impl->NewObj(Kind::kIntArray);
  obj->ints.assign(static_cast<size_t>(length), 0);
  return static_cast<jintArray>(impl->NewRef(obj));
}

// Pins of primitive arrays are copies, written back on release (mode 0
// only, which is all the library uses).
template <typename Element, std::vector<Element> Impl::Obj::*Field>
Element* PinElements(JNIEnv* env, jobject array, const char* fn) {
  Impl* impl = Impl::Traced(env, fn);
  if (impl->ShouldFail(fn)) return nullptr;
  Impl::Obj* obj = impl->Deref(array, fn);
  if (obj == nullptr) return nullptr;
  const std::vector<Element>& values = obj->*Field;
  auto* elements = static_cast<Element*>(std::calloc(values.size() + 1, sizeof(Element)));
  std::memcpy(elements, values.data(), values.size() * sizeof(Element));
  impl->pins[elements] = fn;
  return elements;
}

template <typename Element, std::vector<Element> Impl::Obj::*Field>
void UnpinElements(JNIEnv* env, jobject array, Element* elements, jint mode, const char* fn) {
  Impl* impl = Impl::Traced(env, fn);
  Impl::Obj* obj = impl->Deref(array, fn);
  if (impl->pins.erase(elements) == 0) {
    impl->violations.push_back(std::string(fn) + " of unpinned elements");
    return;
  }
  if (mode != 0) impl->violations.push_back(std::string(fn) + " with a mode other than 0");
  if (obj != nullptr) {
    std::vector<Element>& values = obj->*Field;
    std::memcpy(values.data(), elements, values.size() * sizeof(Element));
  }
  std::free(elements);
}

jint* JNICALL GetIntArrayElements(JNIEnv* env, jintArray array, jboolean* isCopy) {
  jint* elements = PinElements<jint, &Impl::Obj::ints>(env, array, "GetIntArrayElements");
  if (elements != nullptr && isCopy != nullptr) *isCopy = JNI_TRUE;
  return elements;
}

void JNICALL ReleaseIntArrayElements(JNIEnv* env, jintArray array, jint* elements, jint mode) {
  UnpinElements<jint, &Impl::Obj::ints>(env, array, elements, mode, "ReleaseIntArrayElements");
}

jbyte* JNICALL GetByteArrayElements(JNIEnv* env, jbyteArray array, jboolean* isCopy) {
  jbyte* elements = PinElements<jbyte, &Impl::Obj::bytes>(env, array, "GetByteArrayElements");
  if (elements != nullptr && isCopy != nullptr) *isCopy = JNI_TRUE;
  return elements;
}

void JNICALL ReleaseByteArrayElements(JNIEnv* env, jbyteArray array, jbyte* elements, jint mode) {
  UnpinElements<jbyte, &Impl::Obj::bytes>(env, array, elements, mode, "ReleaseByteArrayElements");
}

jsize JNICALL GetArrayLength(JNIEnv* env, jarray array) {
  Impl* impl = Impl::Traced(env, "GetArrayLength");
  impl->Unchecked("GetArrayLength");
  Impl::Obj* obj = impl->Deref(array, "GetArrayLength");
  if (obj == nullptr) return 0;
  return static_cast<jsize>(obj->kind == Kind::kByteArray  ? obj->bytes.size()
                            : obj->kind == Kind::kIntArray ? obj->ints.size()
                                                           : obj->elements.size());
}

jobjectArray JNICALL NewObjectArray(JNIEnv* env, jsize length, jclass cls, jobject initial) {
  Impl* impl = Impl::Traced(env, "NewObjectArray");
  if (impl->ShouldFail("NewObjectArray")) return nullptr;
  Impl::Obj* element = impl->Deref(cls, "NewObjectArray");
  if (element == nullptr || element->text != kInterfaceClass) {
    impl->violations.push_back("NewObjectArray of another class");
  }
  if (initial != nullptr) impl->violations.push_back("NewObjectArray with an initial element");
  Impl::Obj* obj = impl->NewObj(Kind::kObjectArray);
  obj->elements.assign(static_cast<size_t>(length), nullptr);
  return static_cast<jobjectArray>(impl->NewRef(obj));
}

jobject JNICALL GetObjectArrayElement(JNIEnv* env, jobjectArray array, jsize index) {
  Impl* impl = Impl::Traced(env, "GetObjectArrayElement");
  if (impl->ShouldFail("GetObjectArrayElement")) return nullptr;
  Impl::Obj* obj = impl->Deref(array, "GetObjectArrayElement");
  if (obj == nullptr || index < 0 || static_cast<size_t>(index) >= obj->elements.size()) {
    impl->violations.push_back("GetObjectArrayElement out of bounds");
    return nullptr;
  }
  return impl->NewRef(obj->elements[static_cast<size_t>(index)]);
}

// As ART did up to Android 7.1: a fixed table of 512 local references per
// thread, and a request that does not fit it is refused with an
// OutOfMemoryError.
jint JNICALL EnsureLocalCapacity(JNIEnv* env, jint wanted) {
  Impl* impl = Impl::Traced(env, "EnsureLocalCapacity");
  if (impl->ShouldFail("EnsureLocalCapacity")) return JNI_ERR;
  const int live = static_cast<int>(impl->liveRefs.size());
  if (wanted < 0 || wanted > kMaxLocalRefs - live) {
    impl->pending = impl->NewObj(Kind::kThrowable, "OutOfMemoryError");
    return JNI_ERR;
  }
  if (live + wanted > impl->capacity) impl->capacity = live + wanted;
  return JNI_OK;
}

jthrowable JNICALL ExceptionOccurred(JNIEnv* env) {
  Impl* impl = Impl::Traced(env, "ExceptionOccurred");
  return static_cast<jthrowable>(impl->NewRef(impl->pending));
}

jboolean JNICALL ExceptionCheck(JNIEnv* env) {
  return Impl::Traced(env, "ExceptionCheck")->pending != nullptr ? JNI_TRUE : JNI_FALSE;
}

void JNICALL ExceptionClear(JNIEnv* env) { Impl::Traced(env, "ExceptionClear")->pending = nullptr; }

void JNICALL DeleteLocalRef(JNIEnv* env, jobject handle) {
  Impl* impl = Impl::Traced(env, "DeleteLocalRef");
  if (handle == nullptr) return;
  Impl::Ref* ref = reinterpret_cast<Impl::Ref*>(handle);
  if (impl->liveRefs.erase(ref) == 0) {
    impl->violations.push_back("DeleteLocalRef of a dead or foreign reference");
    return;
  }
  delete ref;
}

// Any other entry of the table is a call the library must not make.
void UnexpectedCall() {
  std::fprintf(stderr, "fake JNI: the library called a function it should not use\n");
  std::abort();
}

}  // namespace

FakeJni::Impl* FakeJni::Impl::From(JNIEnv* env) {
  if (g_current == nullptr || env != g_current->env()) {
    std::fprintf(stderr, "fake JNI: a foreign JNIEnv\n");
    std::abort();
  }
  return g_current->impl_;
}

FakeJni::FakeJni(std::vector<FakeInterface> interfaces) : impl_(new Impl) {
  impl_->interfaces = std::move(interfaces);
  void** slots = reinterpret_cast<void**>(&functions_);
  for (size_t i = 0; i < sizeof functions_ / sizeof(void*); ++i) {
    slots[i] = reinterpret_cast<void*>(&UnexpectedCall);
  }
  functions_.FindClass = FindClass;
  functions_.GetStaticMethodID = GetStaticMethodID;
  functions_.GetMethodID = GetMethodID;
  functions_.CallObjectMethodV = CallObjectMethodV;
  functions_.CallStaticObjectMethodV = CallStaticObjectMethodV;
  functions_.CallStaticBooleanMethodV = CallStaticBooleanMethodV;
  functions_.NewStringUTF = NewStringUTF;
  functions_.GetStringUTFChars = GetStringUTFChars;
  functions_.ReleaseStringUTFChars = ReleaseStringUTFChars;
  functions_.NewIntArray = NewIntArray;
  functions_.GetIntArrayElements = GetIntArrayElements;
  functions_.ReleaseIntArrayElements = ReleaseIntArrayElements;
  functions_.GetByteArrayElements = GetByteArrayElements;
  functions_.ReleaseByteArrayElements = ReleaseByteArrayElements;
  functions_.GetArrayLength = GetArrayLength;
  functions_.NewObjectArray = NewObjectArray;
  functions_.GetObjectArrayElement = GetObjectArrayElement;
  functions_.EnsureLocalCapacity = EnsureLocalCapacity;
  functions_.ExceptionOccurred = ExceptionOccurred;
  functions_.ExceptionCheck = ExceptionCheck;
  functions_.ExceptionClear = ExceptionClear;
  functions_.DeleteLocalRef = DeleteLocalRef;
  env_.functions = &functions_;
  g_current = this;
}

FakeJni::~FakeJni() {
  for (Impl::Ref* ref : impl_->liveRefs) delete ref;
  for (auto& pin : impl_->pins) std::free(const_cast<void*>(pin.first));
  delete impl_;
  g_current = nullptr;
}

void FakeJni::ScriptHelper(const FakeHelperFaults& faults) { impl_->helper = faults; }
void FakeJni::ExpectTableBuild() { impl_->tableBuild = true; }

void FakeJni::FailCall(int n, FailureMode mode) {
  impl_->failAt = n;
  impl_->mode = mode;
}
bool FakeJni::failed() const { return impl_->failed; }
bool FakeJni::failedInsideLookup() const { return impl_->failedInsideLookup; }
std::string FakeJni::failedFunction() const { return impl_->failedFunction; }
int FakeJni::failableCalls() const { return impl_->failableCalls; }
bool FakeJni::exceptionPending() const { return impl_->pending != nullptr; }
void FakeJni::SetPendingException() { impl_->pending = impl_->NewObj(Kind::kThrowable, "earlier"); }
int FakeJni::liveLocalRefs() const { return static_cast<int>(impl_->liveRefs.size()); }
int FakeJni::peakLocalRefs() const { return impl_->peakRefs; }
int FakeJni::localCapacity() const { return impl_->capacity; }
int FakeJni::livePins() const { return static_cast<int>(impl_->pins.size()); }
const std::vector<std::string>& FakeJni::violations() const { return impl_->violations; }
const std::vector<std::string>& FakeJni::calls() const { return impl_->calls; }
std::string FakeJni::pendingException() const {
  return impl_->pending != nullptr ? impl_->pending->text : std::string();
}

std::string FakeJni::StringText(jstring string) {
  Impl::Obj* obj = impl_->Deref(string, "StringText");
  return obj != nullptr ? obj->text : std::string();
}

jstring FakeJni::NewArgumentString(const char* text) {
  return static_cast<jstring>(impl_->NewRef(impl_->NewObj(Kind::kString, text)));
}

jbyteArray FakeJni::NewArgumentByteArray(const std::vector<jbyte>& bytes) {
  Impl::Obj* obj = impl_->NewObj(Kind::kByteArray);
  obj->bytes = bytes;
  return static_cast<jbyteArray>(impl_->NewRef(obj));
}

std::vector<jbyte> FakeJni::ByteArrayContents(jbyteArray array) {
  Impl::Obj* obj = impl_->Deref(array, "ByteArrayContents");
  return obj != nullptr ? obj->bytes : std::vector<jbyte>();
}

}  // namespace mivo_test
