#include "jni/JavaMarshalling.h"

#include <cmath>
#include <cstdint>

#include "jni/FrameConversion.h"
#include "utils/log.h"

namespace tavlix::jni {
namespace {

void LogError(const char* message) { Log(kLogError, kJniLogTag, message); }

// Deletes a local reference when it goes out of scope.
class LocalRef {
 public:
  LocalRef(JNIEnv* env, jobject ref) : env_(env), ref_(ref) {}
  ~LocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  LocalRef(const LocalRef&) = delete;
  LocalRef& operator=(const LocalRef&) = delete;
  jobject get() const { return ref_; }

 private:
  JNIEnv* env_;
  jobject ref_;
};

// A Java class found by name; null (with the exception cleared) when it cannot be.
jclass FindClass(JNIEnv* env, const char* name) {
  jclass type = env->FindClass(name);
  return ClearPendingException(env) ? nullptr : type;
}

jmethodID GetMethodID(JNIEnv* env, jclass type, const char* name, const char* signature) {
  jmethodID method = env->GetMethodID(type, name, signature);
  return ClearPendingException(env) ? nullptr : method;
}

// The boxes of keys and values: java.lang.Integer and java.lang.Float.
struct IntegerBox {
  static constexpr const char* kClass = "java/lang/Integer";
  static constexpr const char* kInit = "(I)V";
  static constexpr const char* kGetter = "intValue";
  static constexpr const char* kGetterSignature = "()I";
  static constexpr const char* kMismatch = "Java Integer value does not match key";
  static jint Read(JNIEnv* env, jobject boxed, jmethodID getter) {
    return env->CallIntMethod(boxed, getter);
  }
  static bool Same(jint a, jint b) { return a == b; }
};

struct FloatBox {
  static constexpr const char* kClass = "java/lang/Float";
  static constexpr const char* kInit = "(F)V";
  static constexpr const char* kGetter = "floatValue";
  static constexpr const char* kGetterSignature = "()F";
  static constexpr const char* kMismatch = "Java Float value does not match value";
  static jfloat Read(JNIEnv* env, jobject boxed, jmethodID getter) {
    return env->CallFloatMethod(boxed, getter);
  }
  // A NaN reads back as a NaN, which compares unequal to itself.
  static bool Same(jfloat a, jfloat b) { return a == b || (std::isnan(a) && std::isnan(b)); }
};

// A new box holding `value`, read back to check the boxing; a mismatch is logged and the box
// kept. Null when it cannot be made.
template <typename Box, typename Value>
jobject NewBox(JNIEnv* env, Value value) {
  const LocalRef type(env, FindClass(env, Box::kClass));
  if (type.get() == nullptr) return nullptr;
  const auto box_class = static_cast<jclass>(type.get());
  jmethodID init = GetMethodID(env, box_class, "<init>", Box::kInit);
  jmethodID getter = GetMethodID(env, box_class, Box::kGetter, Box::kGetterSignature);
  if (init == nullptr || getter == nullptr) return nullptr;
  jobject boxed = env->NewObject(box_class, init, value);
  if (ClearPendingException(env) || boxed == nullptr) return nullptr;
  const Value back = Box::Read(env, boxed, getter);
  if (ClearPendingException(env)) {
    env->DeleteLocalRef(boxed);
    return nullptr;
  }
  if (!Box::Same(back, value)) LogError(Box::kMismatch);
  return boxed;
}

jobject NewFloatArray(JNIEnv* env, const VecF& values) {
  const auto length = static_cast<jsize>(values.size());
  jfloatArray array = env->NewFloatArray(length);
  if (ClearPendingException(env) || array == nullptr) return nullptr;
  env->SetFloatArrayRegion(array, 0, length, values.data());
  if (ClearPendingException(env)) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}

// Puts the boxed key and value into `map`; both are released here.
bool PutIntoMap(JNIEnv* env, jobject boxed_key, jobject boxed_value, jobject map) {
  const LocalRef key(env, boxed_key);
  const LocalRef value(env, boxed_value);
  if (map == nullptr || key.get() == nullptr || value.get() == nullptr) return false;
  const LocalRef type(env, FindClass(env, "java/util/HashMap"));
  if (type.get() == nullptr) return false;
  jmethodID put = GetMethodID(env, static_cast<jclass>(type.get()), "put",
                              "(Ljava/lang/Object;Ljava/lang/Object;)Ljava/lang/Object;");
  if (put == nullptr) return false;
  const LocalRef previous(env, env->CallObjectMethod(map, put, key.get(), value.get()));
  return !ClearPendingException(env);
}

}  // namespace

bool ClearPendingException(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  return true;
}

bool JString2STLString(JNIEnv* env, jstring text, std::string& out) {
  if (text == nullptr) return false;
  const char* chars = env->GetStringUTFChars(text, nullptr);
  if (ClearPendingException(env) || chars == nullptr) return false;
  out = chars;
  env->ReleaseStringUTFChars(text, chars);
  return true;
}

bool ReadStringField(JNIEnv* env, jobject object, jclass type, const char* name, std::string& out) {
  jfieldID field = env->GetFieldID(type, name, "Ljava/lang/String;");
  if (ClearPendingException(env) || field == nullptr) return false;
  const LocalRef value(env, env->GetObjectField(object, field));
  return JString2STLString(env, static_cast<jstring>(value.get()), out);
}

bool ReadIntField(JNIEnv* env, jobject object, jclass type, const char* name, int& out) {
  jfieldID field = env->GetFieldID(type, name, "I");
  if (ClearPendingException(env) || field == nullptr) return false;
  out = env->GetIntField(object, field);
  return true;
}

bool JByteArray2MatBGR(JNIEnv* env, jbyteArray array, int width, int height, cv::Mat& out) {
  jbyte* bytes = nullptr;
  jsize length = 0;
  jboolean is_copy = JNI_FALSE;
  if (array != nullptr) {
    length = env->GetArrayLength(array);
    bytes = env->GetByteArrayElements(array, &is_copy);
    if (ClearPendingException(env)) bytes = nullptr;
  }
  if (bytes == nullptr) {
    LogError("Failed to get byte array elements");
    return false;
  }
  if (is_copy == JNI_TRUE) Log(kLogWarn, kJniLogTag, "is copying byte array");
  bool converted = false;
  try {
    converted = JBytes2MatBGR(bytes, length, width, height, out);
  } catch (...) {
    env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
    throw;
  }
  env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
  return converted;
}

bool jniAddNewFloatToJavaMap(JNIEnv* env, int key, float value, jobject map) {
  jobject boxed_key = NewBox<IntegerBox>(env, static_cast<jint>(key));
  jobject boxed_value =
      boxed_key != nullptr ? NewBox<FloatBox>(env, static_cast<jfloat>(value)) : nullptr;
  return PutIntoMap(env, boxed_key, boxed_value, map);
}

bool jniAddNewFloatVectorToJavaMap(JNIEnv* env, int key, const VecF& values, jobject map) {
  jobject boxed_key = NewBox<IntegerBox>(env, static_cast<jint>(key));
  jobject array = boxed_key != nullptr ? NewFloatArray(env, values) : nullptr;
  return PutIntoMap(env, boxed_key, array, map);
}

}  // namespace tavlix::jni
