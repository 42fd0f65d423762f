// Values between Java and the engine: strings, byte arrays, fields of the parameters object, and
// entries of java.util.HashMap results.
//
// Every function here leaves no Java exception pending: one raised by a JNI call (a missing field,
// no memory) is cleared and the function reports failure.
#pragma once

#include <string>

#include <jni.h>
#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix::jni {

// The tag of every message of the bridge.
inline constexpr char kJniLogTag[] = "TavlixFace_native_jni_utils";

// Clears a pending Java exception; true when there was one.
bool ClearPendingException(JNIEnv* env);

// The string's modified UTF-8 characters, released at once. False for a null string or when the
// characters cannot be had.
bool JString2STLString(JNIEnv* env, jstring text, std::string& out);

// Reads the String field, or the int field, `name` of `object` (of class `type`). False when the
// field does not exist, or, for a String, when it is null.
bool ReadStringField(JNIEnv* env, jobject object, jclass type, const char* name, std::string& out);
bool ReadIntField(JNIEnv* env, jobject object, jclass type, const char* name, int& out);

// Converts the frame in a Java byte array (see FrameConversion.h). The elements are released
// without copy-back, so the array is never changed. Logs "is copying byte array" (warning) when
// the virtual machine hands out a copy, and "Failed to get byte array elements" when it hands out
// nothing or the array is null.
bool JByteArray2MatBGR(JNIEnv* env, jbyteArray array, int width, int height, cv::Mat& out);

// Puts key -> java.lang.Float(value), or key -> float[] values, into a java.util.HashMap, the key
// a java.lang.Integer. The local references made for the entry are released. False when the entry
// could not be put.
bool jniAddNewFloatToJavaMap(JNIEnv* env, int key, float value, jobject map);
bool jniAddNewFloatVectorToJavaMap(JNIEnv* env, int key, const VecF& values, jobject map);

}  // namespace tavlix::jni
