// The twelve entry points of com.quellmark.android.tavlix.sdk.detector.TavlixFaceJNI.
//
// They are called from one Java thread and take no lock. No exception crosses into Java: every
// error becomes false, 0 or nothing, and no Java exception is left pending. Without an engine
// (before nativeInstantiate, after nativeCleanup) every call that would use it fails likewise.
#include <jni.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "jni/FrameConversion.h"
#include "jni/JavaMarshalling.h"
#include "sdk/TavlixMultiFace.h"
#include "utils/log.h"

namespace tavlix::jni {
namespace {

// The one engine of the process. A plain pointer: an engine still alive when the process exits is
// not torn down after the objects it uses.
TavlixMultiFace* nthis = nullptr;

// The direct buffer registered by nativeResetFrameBuffer and the frame size that goes with it. The
// global reference keeps the buffer, and so its memory, from being collected while registered.
jobject frameBufferRef = nullptr;
signed char* frameBuffer = nullptr;
std::int64_t frameBufferCapacity = 0;
int gFrameWidth = 0;
int gFrameHeight = 0;

void LogError(const char* message) { Log(kLogError, kJniLogTag, message); }

// Runs `body`, turning any exception into `failure`. The engine's own errors were logged where
// they were raised.
template <typename Result, typename Body>
Result Guarded(Result failure, Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return failure;
  }
}

// Calls `action` on the engine with the metric's name; false without an engine or a name.
template <typename Action>
jboolean ForName(JNIEnv* env, jstring metric, Action action) {
  return Guarded(jboolean{JNI_FALSE}, [&] {
    std::string name;
    if (nthis == nullptr || !JString2STLString(env, metric, name)) return jboolean{JNI_FALSE};
    return static_cast<jboolean>(action(name));
  });
}

void DestroyEngine() {
  delete nthis;
  nthis = nullptr;
}

void ForgetFrameBuffer(JNIEnv* env) {
  if (frameBufferRef != nullptr) env->DeleteGlobalRef(frameBufferRef);
  frameBufferRef = nullptr;
  frameBuffer = nullptr;
  frameBufferCapacity = 0;
}

bool rotateAndPushFrame(cv::Mat& frame, double degrees, float seconds) {
  rotate(frame, degrees, frame);
  return nthis->PushFrame(frame, seconds);
}

// Reads the parameters object into the engine's record; false, with the failure logged, when a
// field cannot be read.
bool ReadParams(JNIEnv* env, jobject params, TavlixMultiFaceParams& out) {
  jclass type = params != nullptr ? env->GetObjectClass(params) : nullptr;
  if (type == nullptr) {
    LogError("Failed to identify params class.");
    return false;
  }
  std::string data_dir;
  bool read = true;
  if (!ReadStringField(env, params, type, "mDataDirStr", data_dir)) {
    LogError("Failed to access data dir string member from params.");
    read = false;
  } else if (!ReadStringField(env, params, type, "name_tracker_config", out.facedet_config)) {
    LogError("Failed to access tracker config member from params.");
    read = false;
  } else if (!ReadStringField(env, params, type, "config_version", out.config_version)) {
    LogError("Failed to access config version string member from params.");
    read = false;
  } else if (!ReadStringField(env, params, type, "name_landmark_config", out.landmark_config)) {
    LogError("Failed to access landmark config member from params.");
    read = false;
  } else if (!ReadIntField(env, params, type, "maxNumFaces", out.max_num_faces)) {
    LogError("Failed to access max number of faces member from params.");
    read = false;
  }
  env->DeleteLocalRef(type);
  if (!read) return false;
  out.data_dir = data_dir;
  out.num_threads = 0;
  out.detect_period_faces = 2.0f;
  out.detect_period_no_faces = 1.0f;
  return true;
}

}  // namespace
}  // namespace tavlix::jni

using namespace tavlix::jni;  // NOLINT(google-build-using-namespace): the entry points only

extern "C" {

JNIEXPORT jlong JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeInstantiate(JNIEnv* /*env*/,
                                                                               jobject /*self*/) {
  return Guarded(jlong{0}, [] {
    // A previous engine goes first, with its pool threads.
    DestroyEngine();
    nthis = new tavlix::TavlixMultiFace();
    return static_cast<jlong>(reinterpret_cast<std::intptr_t>(nthis));
  });
}

JNIEXPORT void JNICALL Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeCleanup(
    JNIEnv* /*env*/, jobject /*self*/) {
  Guarded(0, [] {
    DestroyEngine();
    return 0;
  });
}

JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeInitialize(JNIEnv* env,
                                                                              jobject /*self*/,
                                                                              jobject params) {
  return Guarded(jboolean{JNI_FALSE}, [&] {
    if (nthis == nullptr) return jboolean{JNI_FALSE};
    tavlix::TavlixMultiFaceParams read;
    if (!ReadParams(env, params, read)) return jboolean{JNI_FALSE};
    const bool initialized = nthis->Initialize(read);
    if (!initialized) LogError("Failed to initialize TavlixFace_native object.");
    return static_cast<jboolean>(initialized ? JNI_TRUE : JNI_FALSE);
  });
}

// True reports the failure: callers rely on the inverted result.
JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeResetFrameBuffer(
    JNIEnv* env, jobject /*self*/, jobject buffer, jint width, jint height) {
  return Guarded(jboolean{JNI_TRUE}, [&] {
    ForgetFrameBuffer(env);
    void* address = buffer != nullptr ? env->GetDirectBufferAddress(buffer) : nullptr;
    const jlong capacity = address != nullptr ? env->GetDirectBufferCapacity(buffer) : -1;
    if (address == nullptr || capacity < 0) return jboolean{JNI_TRUE};
    frameBufferRef = env->NewGlobalRef(buffer);
    if (ClearPendingException(env) || frameBufferRef == nullptr) {
      frameBufferRef = nullptr;
      return jboolean{JNI_TRUE};
    }
    frameBuffer = static_cast<signed char*>(address);
    frameBufferCapacity = capacity;
    gFrameWidth = width;
    gFrameHeight = height;
    return jboolean{JNI_FALSE};
  });
}

// The two overloads carry JNI's suffixes, which begin with a double underscore.
// NOLINTBEGIN(bugprone-reserved-identifier)
JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativePushFrame___3BIIDF(
    JNIEnv* env, jobject /*self*/, jbyteArray frame, jint width, jint height, jdouble rotation,
    jfloat timestamp) {
  return Guarded(jboolean{JNI_FALSE}, [&] {
    if (nthis == nullptr) return jboolean{JNI_FALSE};
    cv::Mat image;
    if (!JByteArray2MatBGR(env, frame, width, height, image)) return jboolean{JNI_FALSE};
    return static_cast<jboolean>(rotateAndPushFrame(image, rotation, timestamp));
  });
}

JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativePushFrame__DF(JNIEnv* /*env*/,
                                                                                 jobject /*self*/,
                                                                                 jdouble rotation,
                                                                                 jfloat timestamp) {
  return Guarded(jboolean{JNI_FALSE}, [&] {
    if (nthis == nullptr) return jboolean{JNI_FALSE};
    cv::Mat image;
    if (!JBytes2MatBGR(frameBuffer, frameBufferCapacity, gFrameWidth, gFrameHeight, image)) {
      return jboolean{JNI_FALSE};
    }
    return static_cast<jboolean>(rotateAndPushFrame(image, rotation, timestamp));
  });
}
// NOLINTEND(bugprone-reserved-identifier)

JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeProcessImage(
    JNIEnv* env, jobject /*self*/, jbyteArray image, jint width, jint height, jdouble rotation) {
  return Guarded(jboolean{JNI_FALSE}, [&] {
    if (nthis == nullptr) return jboolean{JNI_FALSE};
    cv::Mat converted;
    if (!JByteArray2MatBGR(env, image, width, height, converted)) return jboolean{JNI_FALSE};
    rotate(converted, rotation, converted);
    return static_cast<jboolean>(nthis->ProcessImage(converted));
  });
}

JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeActivate(JNIEnv* env,
                                                                            jobject /*self*/,
                                                                            jstring metric) {
  return ForName(env, metric, [](const std::string& name) { return nthis->Activate(name); });
}

JNIEXPORT jboolean JNICALL
Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeDeactivate(JNIEnv* env,
                                                                              jobject /*self*/,
                                                                              jstring metric) {
  return ForName(env, metric, [](const std::string& name) { return nthis->Deactivate(name); });
}

JNIEXPORT void JNICALL Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeReset(
    JNIEnv* /*env*/, jobject /*self*/) {
  Guarded(0, [] {
    if (nthis != nullptr) nthis->Reset();
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeGetData(
    JNIEnv* env, jobject /*self*/, jstring metric, jobject map) {
  return Guarded(jint{0}, [&] {
    std::string name;
    if (nthis == nullptr || map == nullptr || !JString2STLString(env, metric, name)) return jint{0};
    std::map<tavlix::FaceId, float> values;
    nthis->GetData(name, values);
    jint put = 0;
    for (const auto& [face, value] : values) {
      if (!jniAddNewFloatToJavaMap(env, face, value, map)) break;
      ++put;
    }
    return put;
  });
}

JNIEXPORT jint JNICALL Java_com_quellmark_android_tavlix_sdk_detector_TavlixFaceJNI_nativeGetPoints(
    JNIEnv* env, jobject /*self*/, jobject map) {
  return Guarded(jint{0}, [&] {
    if (nthis == nullptr || map == nullptr) return jint{0};
    std::map<tavlix::FaceId, tavlix::VecF> points;
    nthis->GetPoints({}, points);
    jint put = 0;
    for (const auto& [face, row] : points) {
      if (!jniAddNewFloatVectorToJavaMap(env, face, row, map)) break;
      ++put;
    }
    return put;
  });
}

}  // extern "C"
