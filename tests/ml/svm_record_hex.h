// Hand-made records of QmSVM in hex, laid out as the model files hold them, for tests that read
// records which no training produces: older versions, hand-picked decision functions, damage.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace tavlix::testing {

// A portable integer: count byte, then the magnitude low byte first.
inline std::string Int(long long value) {
  if (value == 0) return "00";
  unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : value;
  std::string bytes;
  int count = 0;
  char buffer[4];
  while (magnitude != 0) {
    std::snprintf(buffer, sizeof(buffer), " %02X", static_cast<unsigned>(magnitude & 0xFF));
    bytes += buffer;
    magnitude >>= 8;
    ++count;
  }
  std::snprintf(buffer, sizeof(buffer), "%02X",
                static_cast<unsigned>(value < 0 ? -count : count) & 0xFF);
  return buffer + bytes;
}

template <class T>
std::string RawHex(T value) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  std::string hex;
  char buffer[4];
  for (unsigned char b : bytes) {
    std::snprintf(buffer, sizeof(buffer), "%02X ", b);
    hex += buffer;
  }
  return hex;
}

inline std::string Float(float value) { return RawHex(value); }
inline std::string Double(double value) { return RawHex(value); }

inline std::string Str(const std::string& text) {
  std::string hex = Int(static_cast<long long>(text.size()));
  char buffer[4];
  for (char c : text) {
    std::snprintf(buffer, sizeof(buffer), " %02X", static_cast<unsigned char>(c));
    hex += buffer;
  }
  return hex;
}

// A 1 x n matrix of 32-bit integers: rows, cols, type 4 and the elements.
inline std::string IntRowBody(const std::vector<int>& values) {
  std::string hex = "01 01 " + Int(static_cast<long long>(values.size())) + " 01 04 ";
  for (int v : values) hex += RawHex(v);
  return hex;
}

// A QmSVM record of a C_SVC (LINEAR or RBF, gamma 1, C 1, default termination) or of another
// type with the same parameters. For old versions the matrices are CvMat pointers.
struct SvmRecord {
  struct Function {
    int sv_count;
    float rho;
    std::vector<double> alpha;
    std::vector<int> index;  // written when class_count > 1
  };

  unsigned version = 3;
  int svm_type = 100;
  int kernel_type = 2;
  int var_all = 2;
  int var_count = 2;
  int class_count = 3;
  std::vector<int> labels = {2, 5, 9};
  std::vector<int> var_idx;  // empty: the null record
  int sv_total = 3;
  std::vector<std::vector<float>> vectors = {{0, 0}, {1, 0}, {0, 1}};  // or the weights
  int df_count = 3;
  std::vector<Function> functions = {
      {2, 0.5f, {1, -1}, {0, 1}}, {2, 0.0f, {1, -1}, {0, 2}}, {2, 0.0f, {1, -1}, {1, 2}}};
  // Replaces the label matrix's type (4, CV_32S).
  int labels_type = 4;
  // Class version of the CvMat records of old versions; version 1 carries (cols - 1) x rows x
  // row-size bytes after the elements (written as AA).
  unsigned cvmat_version = 2;

  std::string Hex() const {
    const bool linear = (svm_type == 100 || svm_type == 101) && kernel_type == 0;
    const char* svm_names[] = {"C_SVC", "NU_SVC", "ONE_CLASS", "EPS_SVR", "NU_SVR"};
    const char* kernel_names[] = {"LINEAR", "POLY", "RBF", "SIGMOID", "HIK", "LAP", "XSI2"};
    std::string hex = "01 01 " + Int(version) + " 00 " + Str("my_svm");
    // CvSVMParams: class information, object id 1.
    hex += " 01 01 01 01 01 01 ";
    hex += Str(svm_type >= 100 && svm_type <= 104 ? svm_names[svm_type - 100] : "?") + " ";
    hex += Str(kernel_type >= 0 && kernel_type <= 6 ? kernel_names[kernel_type] : "?") + " ";
    hex += Int(svm_type) + " " + Int(kernel_type) + " ";
    if (kernel_type != 0) hex += Double(1.0);                                       // gamma
    if (svm_type == 100 || svm_type == 103 || svm_type == 104) hex += Double(1.0);  // C
    if (svm_type == 101 || svm_type == 102 || svm_type == 104) hex += Double(0.5);  // nu
    if (svm_type == 103) hex += Double(0.25);                                       // p
    // CvTermCriteria: class information, object id 2, type 3, FLT_EPSILON, 1000 iterations.
    hex += "01 01 01 01 01 02 01 03 " + Double(1.1920928955078125e-07) + "02 E8 03 ";
    hex += "01 01 ";  // no class weights
    hex += Int(var_all) + " " + Int(var_count) + " " + Int(class_count) + " ";

    int object_id = 3;
    bool cvmat_seen = false;
    const auto matrix = [&](const std::string& body) {
      if (version >= 3) return body.empty() ? std::string("01 01 ") : "00 " + body;
      if (body.empty()) return std::string("01 01 ");
      // null flag 0, class id 3, class information on first use, object id, body
      std::string pointer = "00 01 03 ";
      if (!cvmat_seen) pointer += "01 01 " + Int(cvmat_version) + " ";
      cvmat_seen = true;
      std::string record = pointer + Int(object_id++) + " " + body;
      if (cvmat_version == 1) {
        // The bodies here are single rows of ints: the tail is (cols - 1) x cols x 4 bytes.
        const std::size_t cols = (body.size() - 12) / 12;
        for (std::size_t i = 0; i < (cols - 1) * cols * 4; ++i) record += "AA ";
      }
      return record;
    };
    if (class_count > 0) {
      std::string labels_body;
      if (!labels.empty()) {
        labels_body = IntRowBody(labels);
        if (labels_type != 4)
          labels_body.replace(labels_body.find(" 01 04 "), 7, " " + Int(labels_type) + " ");
      }
      hex += matrix(labels_body);
      hex += matrix("");  // class weights
    }
    hex += matrix(var_idx.empty() ? std::string() : IntRowBody(var_idx));
    hex += Int(sv_total) + " ";
    for (const auto& vector : vectors) {
      for (float v : vector) hex += Float(v);
    }
    if (linear) return hex;
    hex += Int(df_count) + " ";
    for (const Function& f : functions) {
      hex += Int(f.sv_count) + " " + Float(f.rho);
      for (double a : f.alpha) hex += Double(a);
      if (class_count > 1) {
        for (int i : f.index) hex += Int(i) + " ";
      }
    }
    return hex;
  }
};

}  // namespace tavlix::testing
