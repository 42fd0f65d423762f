// What every mapper constructor does with its "params" tree: read required and optional values,
// and refuse keys it does not know. A constructor reads its keys, checks their values, then rejects
// the rest with RejectUnexpectedKeys, or with RejectKeysOutside where its class has its own wording
// (both from utils/ptree_utils.h, included here):
//
//   window_ = RequiredParam<float>(params, PARAM_WINDOW_SIZE_MSEC);
//   lock_ = OptionalParam<bool>(params, PARAM_LOCK_ESTIMATE, false);
//   RejectUnexpectedKeys(params, {PARAM_WINDOW_SIZE_MSEC, PARAM_LOCK_ESTIMATE}, "Gender");
//
// Values convert as the property tree converts them: a float from "0.5", a bool from "true",
// "false", "1" or "0". A value that does not convert raises the property tree's own conversion
// error (boost::property_tree::ptree_bad_data), for optional keys too.
#pragma once

#include <string>

#include "utils/errors.h"
#include "utils/ptree_utils.h"
#include "utils/types.h"

namespace tavlix {

// The value at the dotted `path`. Absent: ConfigurationError "Missing parameter: <path>".
template <typename T>
T RequiredParam(const MapperParams& params, const std::string& path) {
  const auto child = params.get_child_optional(path);
  if (!child) TAVLIX_THROW(ConfigurationError, "Missing parameter: ", path);
  return child->template get_value<T>();
}

// The value at the dotted `path`, or `fallback` when it is absent.
template <typename T>
T OptionalParam(const MapperParams& params, const std::string& path, const T& fallback) {
  const auto child = params.get_child_optional(path);
  if (!child) return fallback;
  return child->template get_value<T>();
}

}  // namespace tavlix
