// A small made-up landmark chain for the tracker tests, and the files around it.
//
// The frames hold one bright ellipse (the "face"). The chain's landmark finder places a template
// face of 34 points on the ellipse's centroid, turned by its principal axis; its confidence is
// scripted per timestamp; its box is the landmarks' extent widened by fixed offsets. The tracker's
// face-likeness cascade gives one fixed score to every window, and the head model's first 34
// points are the template with some depth, so a face the chain sees upright has no yaw.
#pragma once

#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "core/base/RowSampleMapper.h"
#include "core/base/StaticMapper.h"
#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperRegistry.h"
#include "mapper/tracking/Tracker.h"
#include "support/mapper_testing.h"
#include "utils/archive_file.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"
#include "utils/types.h"

namespace tavlix::testing {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr int kCols = 160;
inline constexpr int kRows = 120;
inline constexpr int kBackground = 20;

// A face of 34 points about (0, 0), y down: the points of the right half (image left) mirror
// those of the left half pair by pair, so the halves' mean points lie level; the rest lie on the
// middle line.
inline MatF TemplateFace() {
  MatF face = MatF::zeros(1, 68);
  for (int k = 0; k < 13; ++k) {
    const float x = 6.0f + 1.5f * static_cast<float>(k % 7);
    const float y = -14.0f + 2.0f * static_cast<float>(k);
    face(2 * TrackerInternals::RIGHT_HALF[k]) = -x;
    face(2 * TrackerInternals::RIGHT_HALF[k] + 1) = y;
    face(2 * TrackerInternals::LEFT_HALF[k]) = x;
    face(2 * TrackerInternals::LEFT_HALF[k] + 1) = y;
  }
  const int middle[] = {2, 11, 12, 14, 22, 26, 28, 29};
  for (int k = 0; k < 8; ++k) face(2 * middle[k] + 1) = -12.0f + 4.0f * static_cast<float>(k);
  return face;
}

// The template turned by `degrees` (positive: clockwise as seen, y down) about (0, 0), then moved
// to `centre`.
inline MatF PlaceFace(cv::Point2f centre, double degrees) {
  const MatF face = TemplateFace();
  const double a = degrees * kPi / 180;
  MatF placed(1, 68);
  for (int i = 0; i < 68; i += 2) {
    placed(i) = static_cast<float>(centre.x + std::cos(a) * face(i) - std::sin(a) * face(i + 1));
    placed(i + 1) =
        static_cast<float>(centre.y + std::sin(a) * face(i) + std::cos(a) * face(i + 1));
  }
  return placed;
}

// The made-up chain's landmark finder: the template placed on the centroid of the brightness above
// the background inside the chain's box, turned by its principal axis.
//   {"type": "TestBlobFace", "io": {"input": {"frame": ..., "box": ...}, "output": ...}}
class TestBlobFace : public StaticMapper {
 public:
  // "fold": the left half's points take the places of the right half's.
  explicit TestBlobFace(const MapperParams& params) : fold_(params.get<bool>("fold", false)) {}
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<TestBlobFace>(*this); }
  void SetInput(const PTree& io) override {
    frame_ = TSKey(io.get_child("input.frame"));
    box_ = TSKey(io.get_child("input.box"));
  }
  void SetOutput(const PTree& io) override { output_ = io.get<std::string>("output"); }
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override {
    const cv::Mat frame = series(frame_, position);
    MatF box;
    series(box_, position).convertTo(box, CV_32F);
    const cv::Rect inside = cv::Rect(cv::Point(cvRound(box(0)), cvRound(box(1))),
                                     cv::Point(cvRound(box(2)), cvRound(box(3)))) &
                            cv::Rect(0, 0, frame.cols, frame.rows);
    cv::Mat bright;
    cv::subtract(frame(inside), cv::Scalar(kBackground), bright);
    const cv::Moments m = cv::moments(bright);
    if (m.m00 == 0) return false;
    const cv::Point2f centre(static_cast<float>(m.m10 / m.m00 + inside.x),
                             static_cast<float>(m.m01 / m.m00 + inside.y));
    const double axis = 0.5 * std::atan2(2 * m.mu11, m.mu20 - m.mu02);
    MatF face = PlaceFace(centre, axis * 180 / kPi);
    if (fold_) {
      for (int k = 0; k < 13; ++k) {
        face.colRange(2 * TrackerInternals::RIGHT_HALF[k], 2 * TrackerInternals::RIGHT_HALF[k] + 2)
            .copyTo(face.colRange(2 * TrackerInternals::LEFT_HALF[k],
                                  2 * TrackerInternals::LEFT_HALF[k] + 2));
      }
    }
    out[output_] = face;
    return true;
  }

 private:
  TSKey frame_;
  TSKey box_;
  std::string output_;
  bool fold_;
};

// The chain's own confidence: a value per timestamp from "values" ({"<ms>": value, or "nan"}), 0
// elsewhere.
class TestScripted : public StaticMapperOneOutput {
 public:
  explicit TestScripted(const MapperParams& params) {
    if (const auto values = params.get_child_optional("values")) {
      for (const auto& [stamp, value] : *values) {
        script_[std::stoi(stamp)] = value.data() == "nan" ? std::numeric_limits<float>::quiet_NaN()
                                                          : value.get_value<float>();
      }
    }
  }
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<TestScripted>(*this); }
  void SetInput(const PTree& /*io*/) override {}
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override {
    const auto value = script_.find(series.timestamps().at(position));
    output = MatF(1, 1, value == script_.end() ? 0.0f : value->second);
    return true;
  }

 private:
  std::map<int, float> script_;
};

// The chain's box: the extent of the landmarks, each edge moved by "offsets" [x0, y0, x1, y1].
class TestExtentBox : public OneInputRowSampleMapper {
 public:
  explicit TestExtentBox(const MapperParams& params) {
    int i = 0;
    if (const auto offsets = params.get_child_optional("offsets")) {
      for (const auto& item : *offsets) offsets_.at(i++) = item.second.get_value<float>();
    }
  }
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<TestExtentBox>(*this); }
  MatF ProcessSequence(const MatF& rows) const override {
    MatF boxes(rows.rows, 4);
    for (int r = 0; r < rows.rows; ++r) {
      const MatF xy = rows.row(r).clone().reshape(1, rows.cols / 2);
      double x[2];
      double y[2];
      cv::minMaxLoc(xy.col(0), &x[0], &x[1]);
      cv::minMaxLoc(xy.col(1), &y[0], &y[1]);
      const double edges[] = {x[0], y[0], x[1], y[1]};
      for (int e = 0; e < 4; ++e) boxes(r, e) = static_cast<float>(edges[e] + offsets_[e]);
    }
    return boxes;
  }

 private:
  std::array<float, 4> offsets_ = {-20, -8, 20, 8};
};

inline const bool kTrackerMappersRegistered =
    RegisterMapper("TestBlobFace", CreateMapperInstance<TestBlobFace>) &&
    RegisterMapper("TestScripted", CreateMapperInstance<TestScripted>) &&
    RegisterMapper("TestExtentBox", CreateMapperInstance<TestExtentBox>);

// The records of a Detector file: landmarks from the frame and the chain's box, the chain's
// confidence, then the box of the landmarks.
inline std::string Chain(const std::string& lr_values = "{}",
                         const std::string& offsets = "[-20, -8, 20, 8]",
                         const std::string& box_type = "TestExtentBox", bool fold = false) {
  return R"({"a": {"type": "TestBlobFace", "params": {"fold": )" +
         std::string(fold ? "true" : "false") + R"(},
                   "io": {"input": {"frame": "gray_frames", "box": "bounding box"},
                          "output": "pt_prediction_all"}},
             "b": {"type": "TestScripted", "params": {"values": )" +
         lr_values + R"(}, "io": {"output": "confidence_lr"}},
             "c": {"type": ")" +
         box_type + R"(", "params": {"offsets": )" + offsets +
         R"(}, "io": {"input": "pt_prediction_all", "output": "new_bbox"}}})";
}

// A one-stage cascade whose single stump gives `score` on both branches: every window scores it.
inline std::string FlatCascade(float score) {
  std::ostringstream text;
  text << "<?xml version=\"1.0\"?>\n<opencv_storage><flat type_id=\"opencv-haar-classifier\">"
       << "<size>6 6</size><stages><_><trees><_><_><feature><rects><_>1 1 4 4 -1.</_>"
       << "<_>1 1 2 4 2.</_></rects><tilted>0</tilted></feature><threshold>0.</threshold>"
       << "<left_val>" << score << "</left_val><right_val>" << score << "</right_val></_></_>"
       << "</trees><stage_threshold>-100.</stage_threshold><parent>-1</parent><next>-1</next>"
       << "</_></stages></flat></opencv_storage>\n";
  return text.str();
}

// A head whose first 34 points are the template with some depth, then 24 points of jaw contour,
// without a shape basis.
inline MatF HeadModel() {
  const MatF face = TemplateFace();
  MatF model(58, 3);
  for (int k = 0; k < 34; ++k) {
    model(k, 0) = face(2 * k);
    model(k, 1) = face(2 * k + 1);
    model(k, 2) = 4.0f - 0.02f * face(2 * k) * face(2 * k) + 0.1f * static_cast<float>(k % 3);
  }
  for (int k = 34; k < 58; ++k) {
    const int corner = k % 2 == 0 ? 0 : 4;
    model(k, 0) = 0.8f * face(2 * corner);
    model(k, 1) = face(2 * corner + 1) + static_cast<float>(k - 34);
    model(k, 2) = -3.0f;
  }
  return model;
}

// A frame of `kCols` x `kRows`, background kBackground, with a bright ellipse of half axes 30 and
// 10 at `centre`, its long axis turned by `degrees` clockwise as seen. Edge pixels take the share
// of their area inside (4 x 4 samples), so that the blob's moments follow the drawn angle closely.
inline cv::Mat Frame(cv::Point2f centre, double degrees) {
  cv::Mat frame(kRows, kCols, CV_8UC1);
  const double a = degrees * kPi / 180;
  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kCols; ++x) {
      int inside = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double dx = x + (sx - 1.5) / 4 - centre.x;
          const double dy = y + (sy - 1.5) / 4 - centre.y;
          const double u = (std::cos(a) * dx + std::sin(a) * dy) / 30;
          const double v = (-std::sin(a) * dx + std::cos(a) * dy) / 10;
          if (u * u + v * v <= 1) ++inside;
        }
      }
      frame.at<uchar>(y, x) = cv::saturate_cast<uchar>(kBackground + 210 * inside / 16.0);
    }
  }
  return frame;
}

inline MatF Box(cv::Point2f centre, float half) {
  return Rows({{centre.x - half, centre.y - half, centre.x + half, centre.y + half}});
}

// The flat cascade (every window passes and scores 1; with `passes` false every window scores 1
// and fails), and the head model.
inline void WriteCascade(const BoostPath& path, bool passes = true) {
  std::string text = FlatCascade(1.0f);
  if (!passes) text.replace(text.find("-100."), 5, "100.");
  std::ofstream(path.string()) << text;
}

inline void WriteHeadModel(const BoostPath& path) {
  SaveArchiveFile(path, "cannot write ",
                  [](portable_binary_oarchive& archive) { archive << HeadModel() << MatF(); });
}

}  // namespace tavlix::testing
