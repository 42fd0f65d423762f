/*
 * Writes and reads the model, its parameters and its stopping criteria as boost archive records,
 * in which the order of the fields is the format. A model goes through split_member to separate
 * save and load methods, while the parameter fields share one routine for both directions. Values
 * read early decide what follows: the svm and kernel types select the parameter fields, and
 * together with the class count they select either bare weight rows or support vectors with
 * decision functions. Loading checks the counts it reads before sizing its own buffers with them,
 * and ends by creating the kernel.
 */
#include "ml/svm_serialization.h"

#include <cstdint>
#include <limits>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/serialization/string.hpp>

#include "utils/archive_kinds.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

using boost::serialization::make_array;
using boost::serialization::make_nvp;

bool IsClassifier(int svm_type) { return svm_type == QmSVM::C_SVC || svm_type == QmSVM::NU_SVC; }

// The number of unordered class pairs, each with its own decision function: 4 classes give 4 x 3 /
// 2 = 6. The cast precedes the product because an int product would overflow from 46342 classes
// on.
std::uintmax_t PairCount(int classes) {
  return classes < 2 ? 0 : static_cast<std::uintmax_t>(classes) * (classes - 1) / 2;
}

// Raises input_stream_error unless `count` items of `item_size` bytes can still be read: counts
// from a damaged file must not allocate.
template <class Archive>
void CheckItemsLeft(const Archive& ar, std::uintmax_t count, std::uintmax_t item_size) {
  // Dividing the bytes left avoids the overflow that count x item_size could have. With 100 bytes
  // left, 25 floats pass (100 / 25 = 4) and 26 fail (100 / 26 = 3, less than 4). A count of 0
  // needs no bytes and must not become a divisor.
  if (count != 0 && item_size > BytesLeft(ar) / count) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
}

// The parameters that the types use, in record order; the others are not in the record.
template <class Archive, class Params>
void CommonSerialize(Archive& ar, Params& params) {
  // The two types go first because the conditions below test them. The local copies are taken
  // afterwards, so that on loading they hold the values just read.
  ar& make_nvp("params.svm_type", params.svm_type);
  ar& make_nvp("params.kernel_type", params.kernel_type);
  const int svm_type = params.svm_type;
  const int kernel_type = params.kernel_type;
  if (kernel_type == QmSVM::POLY) ar& make_nvp("params.degree", params.degree);
  // HIK records gamma too, although its formula has none; leaving it out would shift the fields
  // after it. A C_SVC with RBF, for example, holds gamma, C and term_crit here.
  if (kernel_type != QmSVM::LINEAR) ar& make_nvp("params.gamma", params.gamma);
  if (kernel_type == QmSVM::POLY || kernel_type == QmSVM::SIGMOID) {
    ar& make_nvp("params.coef0", params.coef0);
  }
  if (svm_type == QmSVM::C_SVC || svm_type == QmSVM::EPS_SVR || svm_type == QmSVM::NU_SVR) {
    ar& make_nvp("params.C", params.C);
  }
  if (svm_type == QmSVM::NU_SVC || svm_type == QmSVM::ONE_CLASS || svm_type == QmSVM::NU_SVR) {
    ar& make_nvp("params.nu", params.nu);
  }
  if (svm_type == QmSVM::EPS_SVR) ar& make_nvp("params.p", params.p);
  ar& make_nvp("params.term_crit", params.term_crit);
}

template <class Archive>
void SaveParams(Archive& ar, const CvSVMParams& params) {
  // The lookups may give a null pointer, from which a std::string must not be built, hence the
  // tests below.
  const char* svm_type_name = QmSVM::svmType2str(params.svm_type);
  const char* kernel_type_name = QmSVM::kernelType2str(params.kernel_type);
  const std::string svm_name = svm_type_name != nullptr ? svm_type_name : "";
  const std::string kernel_name = kernel_type_name != nullptr ? kernel_type_name : "";
  ar << make_nvp("svm_type_name", svm_name);
  ar << make_nvp("kernel_type_name", kernel_name);
  CommonSerialize(ar, params);
  const bool is_null = params.class_weights.empty();
  ar << make_nvp("params.class_weights-ptr_is_null", is_null);
  if (!is_null) SaveCvMatObjectPointer(ar, params.class_weights, "params.class_weights");
}

template <class Archive>
void LoadParams(Archive& ar, CvSVMParams& params) {
  std::string svm_name;
  std::string kernel_name;
  // The names are read only to move the archive past them; the numeric types that follow decide.
  ar >> make_nvp("svm_type_name", svm_name);
  ar >> make_nvp("kernel_type_name", kernel_name);
  CommonSerialize(ar, params);
  bool is_null = true;
  ar >> make_nvp("params.class_weights-ptr_is_null", is_null);
  cv::Mat weights;
  if (!is_null) LoadCvMatObjectPointer(ar, weights, "params.class_weights");
  // Assigned also when the record has no weights, so that weights already in params do not survive
  // the load.
  params.class_weights = weights;
}

// One of the model's three matrices: a matrix pointer record from version 3 on, before that a
// null flag and a pointer to a CvMat record.
template <class Archive>
void SaveModelMatrix(Archive& ar, const cv::Mat& m) {
  SaveCvMatPtr(ar, m);
}

template <class Archive>
void LoadModelMatrix(Archive& ar, unsigned int version, cv::Mat& m, const std::string& name) {
  // The version is the one stored with the QmSVM record, not that of the matrix. For older records
  // the name builds the element names: "var_idx" reads the flag "var_idx-ptr_is_null", then the
  // pointer "var_idx".
  if (version >= 3) {
    LoadCvMatPtr(ar, m);
    return;
  }
  bool is_null = true;
  ar >> make_nvp((name + "-ptr_is_null").c_str(), is_null);
  cv::Mat loaded;
  if (!is_null) LoadCvMatObjectPointer(ar, loaded, name.c_str());
  // The copy gives m its own data, independent of the matrix that the archive produced. Without a
  // record it leaves m empty.
  m = loaded.clone();
}

void CheckClassLabels(const cv::Mat& labels, int classes, bool classifier) {
  constexpr char kInvalid[] =
      "Error deserializing multi-class SVM: Invalid class_labels deserialized.";
  // Training a one-class model or a regression leaves no labels, so an empty matrix is valid for
  // those.
  if (labels.empty()) {
    // A classifier names the label of every class it votes for.
    if (classes > 1 || classifier) TAVLIX_THROW(RuntimeError, kInvalid);
    return;
  }
  if (labels.cols != classes) {
    TAVLIX_THROW(RuntimeError, "Unexpected number of class labels deserialized.");
  }
  // Labels are read with at<int>(0, i), which takes the stored bytes as ints without converting
  // them, so both the single row and the element type matter.
  if (classifier && (labels.rows != 1 || labels.type() != CV_32SC1)) {
    TAVLIX_THROW(RuntimeError, kInvalid);
  }
}

void CheckVarIdx(const cv::Mat& var_idx, int var_count, int var_all) {
  constexpr char kInvalid[] = "Error deserializing var_idx matrix.";
  // An empty matrix means that all components are used in place. With var_count 3 and var_all 5 it
  // could not tell which 3 are meant, so that is refused.
  if (var_idx.empty()) {
    if (var_count < var_all) TAVLIX_THROW(RuntimeError, kInvalid);
    return;
  }
  if (var_idx.cols != var_count) {
    TAVLIX_THROW(RuntimeError, "Unexpected size detected for member var_idx.");
  }
  // Must come before the loop, whose at<int>(0, i) relies on this shape and type.
  if (var_idx.rows != 1 || var_idx.type() != CV_32SC1) TAVLIX_THROW(RuntimeError, kInvalid);
  // Prediction gathers the sample's components at these positions.
  for (int i = 0; i < var_count; ++i) {
    const int index = var_idx.at<int>(0, i);
    if (index < 0 || index >= var_all) TAVLIX_THROW(RuntimeError, kInvalid);
  }
}

}  // namespace

template <class Archive>
void QmSVM::serialize(Archive& ar, unsigned int version) {
  // Calls save or load depending on the direction of the archive, passing on the stored version
  // when loading.
  boost::serialization::split_member(ar, *this, version);
}

template <class Archive>
void QmSVM::save(Archive& ar, unsigned int /*version*/) const {
  const int classes = get_class_count();
  const int m = get_var_count();
  const std::uintmax_t pairs = PairCount(classes);
  ar << make_nvp("model_name_", model_name_);
  ar << make_nvp("params", params);
  ar << make_nvp("var_all", var_all);
  ar << make_nvp("var_count", m);
  ar << make_nvp("class_count", classes);
  if (classes > 0) {
    SaveModelMatrix(ar, class_labels);
    SaveModelMatrix(ar, class_weights);
  }
  SaveModelMatrix(ar, var_idx);
  ar << make_nvp("sv_total", sv_total);

  if (IsLinearClassifier()) {
    // A linear classifier is stored as its weights alone.
    MatF weights = svm_weights;
    // A model loaded from a linear record has its weights but no decision functions, so saving it
    // again uses those weights. They are computed only when they are missing and there is a
    // function for each pair.
    if (weights.empty() && decision_func.size() >= pairs) weights = sv2weights();
    // Three classes on 10 components need a 3 x 11 matrix. The reader derives this shape from the
    // counts alone, so another shape would make it misread the rows.
    if (static_cast<std::uintmax_t>(weights.rows) != pairs ||
        (pairs != 0 && weights.cols != m + 1)) {
      TAVLIX_THROW(RuntimeError, "Unable to access/generate weights for linear SVM.");
    }
    for (int q = 0; q < weights.rows; ++q) ar << make_array(weights[q], m + 1);
    return;
  }

  // The column count is not compared when there are no vectors: a regression that needs none has
  // an empty sv with 0 columns, not m.
  if (sv.rows != sv_total || (sv_total > 0 && sv.cols != m)) {
    TAVLIX_THROW(RuntimeError, "Inconsistent support vectors: ", sv.rows, " of ", sv.cols,
                 " values, expected ", sv_total, " of ", m);
  }
  for (int i = 0; i < sv_total; ++i) ar << make_array(sv[i], m);
  const int df_count = static_cast<int>(decision_func.size());
  ar << make_nvp("df_count", df_count);
  for (const DecisionFunc& df : decision_func) {
    const int sv_count = static_cast<int>(df.alpha.size());
    // The record keeps rho in single precision while the model holds a double, so a reloaded model
    // can differ from the saved one in the last digits.
    const auto rho = static_cast<float>(df.rho);
    ar << make_nvp("sv_count", sv_count);
    ar << make_nvp("df_i_rho", rho);
    ar << make_array(df.alpha.data(), df.alpha.size());
    // With a single function the support vectors are stored in the order of its coefficients, so
    // coefficient i belongs to vector i and no indices are written.
    if (classes > 1) {
      if (df.sv_index.size() != df.alpha.size()) {
        TAVLIX_THROW(RuntimeError, "Inconsistent decision function: ", df.sv_index.size(),
                     " support vector indices for ", df.alpha.size(), " coefficients");
      }
      ar << make_array(df.sv_index.data(), df.sv_index.size());
    }
  }
}

template <class Archive>
void QmSVM::load(Archive& ar, unsigned int version) {
  clear();
  ar >> make_nvp("model_name_", model_name_);
  ar >> make_nvp("params", params);
  ar >> make_nvp("var_all", var_all);
  // Runs before the types are used, as they determine which class counts are valid and which
  // layout follows. The argument is the member itself, so set_params has to work when both are the
  // same object.
  set_params(params);
  int m = 0;
  int classes = 0;
  ar >> make_nvp("var_count", m);
  ar >> make_nvp("class_count", classes);
  const bool classifier = IsClassifier(params.svm_type);
  const bool regression = params.svm_type == EPS_SVR || params.svm_type == NU_SVR;
  if (var_all < 1) TAVLIX_THROW(RuntimeError, "Invalid var_all detected: ", var_all);
  if (m < 1 || m > var_all) TAVLIX_THROW(RuntimeError, "Invalid var_count detected: ", m);
  // Prediction votes over the class pairs of a classifier, which training makes of at least two
  // classes; the other types read one decision function, and only a one-class model has a class.
  const int other_classes = params.svm_type == ONE_CLASS ? 1 : 0;
  // This refuses a C_SVC with 1 class, a ONE_CLASS with 0 and an EPS_SVR with 2.
  if (classes < 0 || (classifier && classes < 2) || (!classifier && classes != other_classes)) {
    TAVLIX_THROW(RuntimeError, "Invalid class_count detected: ", classes);
  }

  // The matrices are read into locals and reach the members only after both checks have passed.
  cv::Mat labels;
  cv::Mat weights;
  cv::Mat indices;
  if (classes > 0) {
    LoadModelMatrix(ar, version, labels, "class_labels");
    LoadModelMatrix(ar, version, weights, "class_weights");
  }
  LoadModelMatrix(ar, version, indices, "var_idx");
  CheckClassLabels(labels, classes, classifier);
  CheckVarIdx(indices, m, var_all);
  class_labels = labels;
  class_weights = weights;
  var_idx = indices;

  int total = 0;
  ar >> make_nvp("sv_total", total);
  if (total < 0) TAVLIX_THROW(RuntimeError, "Invalid sv_total detected: ", total);
  sv_total = total;
  const std::uintmax_t pairs = PairCount(classes);

  // The same test as in save, so both take the same branch; it needs the parameters to be set by
  // now.
  if (IsLinearClassifier()) {
    // Widened before adding 1, so that neither the sum nor the product can overflow an int.
    const std::uintmax_t row_bytes = (static_cast<std::uintmax_t>(m) + 1) * sizeof(float);
    CheckItemsLeft(ar, pairs, row_bytes);
    // The matrix takes an int row count: 65536 classes still fit with 2147450880 pairs, 65537 do
    // not with 2147516416.
    if (pairs > static_cast<std::uintmax_t>(std::numeric_limits<int>::max())) {
      throw boost::archive::archive_exception(
          boost::archive::archive_exception::input_stream_error);
    }
    svm_weights.create(static_cast<int>(pairs), m + 1);
    for (int q = 0; q < svm_weights.rows; ++q) ar >> make_array(svm_weights[q], m + 1);
    create_kernel();
    return;
  }

  // Every vector takes m floats, so a large total in a short file fails here, before sv is
  // allocated.
  CheckItemsLeft(ar, static_cast<std::uintmax_t>(total),
                 static_cast<std::uintmax_t>(m) * sizeof(float));
  sv.create(total, m);
  for (int i = 0; i < total; ++i) ar >> make_array(sv[i], m);

  int df_count = 0;
  ar >> make_nvp("df_count", df_count);
  // Without class pairs there is still one function, that of a regression or a one-class model; 3
  // classes need 3.
  const std::uintmax_t expected = classes < 2 ? 1 : pairs;
  if (df_count < 0 || static_cast<std::uintmax_t>(df_count) != expected) {
    TAVLIX_THROW(RuntimeError, "Inconsistent df_count detected: ", df_count, ", expected ",
                 expected);
  }
  for (int q = 0; q < df_count; ++q) {
    int sv_count = 0;
    float rho = 0;
    ar >> make_nvp("sv_count", sv_count);
    // A function weighs distinct support vectors, so at most all of them. A regression whose
    // targets all lie inside the tube is trained with none, and is then the constant -rho.
    if (sv_count < (regression ? 0 : 1) || sv_count > total) {
      TAVLIX_THROW(RuntimeError, "Invalid sv_count encountered: ", sv_count);
    }
    ar >> make_nvp("df_i_rho", rho);
    // Limiting sv_count to total is not enough, since the coefficients are doubles that must also
    // still be in the archive before alpha is resized.
    CheckItemsLeft(ar, static_cast<std::uintmax_t>(sv_count), sizeof(double));
    DecisionFunc df;
    df.rho = rho;
    df.alpha.resize(sv_count);
    ar >> make_array(df.alpha.data(), df.alpha.size());
    if (classes > 1) {
      df.sv_index.resize(sv_count);
      ar >> make_array(df.sv_index.data(), df.sv_index.size());
      // The indices select rows of sv, so each must lie within 0 to total - 1; with 5 vectors, 5
      // is already refused.
      for (int index : df.sv_index) {
        if (index < 0 || index >= total) {
          TAVLIX_THROW(RuntimeError, "Invalid sv_index encountered: ", index, " (sv_total=", total,
                       ")");
        }
      }
    }
    decision_func.push_back(std::move(df));
  }
  // Done last on both paths, once the parameters are final; the kernel itself is not part of the
  // record.
  create_kernel();
}

// The macros' argument is an archive type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVLIX_INSTANTIATE_SVM_RECORD(Archive) \
  template void QmSVM::serialize(Archive&, unsigned int);
// The template bodies are visible only here, so each archive type needs its instantiation here,
// which also brings in save or load. Using an archive outside the list fails at link time.
TAVLIX_FOR_EACH_ARCHIVE(TAVLIX_INSTANTIATE_SVM_RECORD)
#undef TAVLIX_INSTANTIATE_SVM_RECORD
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace tavlix

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, tavlix::CvTermCriteria& criteria, unsigned int /*version*/) {
  // The record has epsilon before max_iter, unlike the initializer order of the struct; swapping
  // the lines would break existing files.
  ar& make_nvp("criteria.type", criteria.type);
  ar& make_nvp("criteria.epsilon", criteria.epsilon);
  ar& make_nvp("criteria.max_iter", criteria.max_iter);
}

template <class Archive>
void serialize(Archive& ar, tavlix::CvSVMParams& params, unsigned int /*version*/) {
  // The branch must be chosen at compile time: LoadParams uses >>, which a saving archive lacks,
  // and SaveParams uses <<, which a loading one lacks.
  if constexpr (Archive::is_loading::value) {
    tavlix::LoadParams(ar, params);
  } else {
    tavlix::SaveParams(ar, params);
  }
}

// The macros' argument is an archive type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVLIX_INSTANTIATE_PARAMETER_RECORDS(Archive)                       \
  template void serialize(Archive&, tavlix::CvTermCriteria&, unsigned int); \
  template void serialize(Archive&, tavlix::CvSVMParams&, unsigned int);
TAVLIX_FOR_EACH_ARCHIVE(TAVLIX_INSTANTIATE_PARAMETER_RECORDS)
#undef TAVLIX_INSTANTIATE_PARAMETER_RECORDS
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace boost::serialization

// Completes the export keys declared in the header. These belong in exactly one source file, as
// repeating them elsewhere would define the same registration twice.
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvTermCriteria)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvSVMParams)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::QmSVM)
