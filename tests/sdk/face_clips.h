// Camera clips made at test time from the labelled photographs of the real-data folder: each face
// is cut out of its photograph with a soft oval edge, scaled to a given width, turned and moved
// over a generated background as someone moves in front of a camera, and the frame is then
// blurred a little, lit differently over time and given sensor noise. Since every face was placed
// by the clip, its 34 labelled points are known in every frame.
//
//   const FaceClip clip = MakeFaceClip(folder, scene);
//   engine.PushFrame(ThroughNV21(clip.frames[i]), clip.Seconds(i));  // as from a phone's camera
//   // clip.truth[face][i]: the points of face `face` in frame i, 1 x 68
//
// The width of a face is the horizontal extent of its labelled points (cheek to cheek) before it
// is turned; the detector's box around such a face is somewhat wider.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/real_faces.h"
#include "utils/types.h"

namespace tavlix::testing {

inline constexpr int kClipWidth = 960;
inline constexpr int kClipHeight = 540;
inline constexpr float kClipFps = 12.0f;
inline constexpr int kPointCount = 34;
// The outer eye corners, whose distance scales the landmark error.
inline constexpr int kEyeOuterRight = 16;
inline constexpr int kEyeOuterLeft = 19;

// One person in a clip. Times are seconds from the first frame.
struct MovingFace {
  std::string file;   // under faces/, a row of train.csv that has landmarks
  bool glasses;       // read off the photograph
  float width_start;  // pixels, at the first frame
  float width_end;    // pixels, at the last frame: walking towards the camera or away
  cv::Point2f start;  // centre of the points at the first frame, in frame pixels
  cv::Point2f drift;  // pixels per second
  float tilt;         // degrees, a steady lean of the head (positive: counter-clockwise)
  float sway;         // degrees, amplitude of a slow rocking within the picture about the lean
  float turn;         // degrees, amplitude of a slow turn to either side, shown as the face's
                      // narrowing by the cosine (a flat face seen from that side)
  float period;       // seconds, of the rocking and the turn
  float bob;          // pixels, amplitude of the up-and-down of a step, two steps a second
};

// How a clip is filmed.
struct Filming {
  int frames;
  unsigned seed;     // background and noise
  float blur;        // sigma of the lens blur, pixels
  float gain;        // mean brightness factor
  float gain_swing;  // relative swing of the brightness, one period over the clip
  float noise;       // sigma of the sensor noise, gray levels
};

// A clip: how it is filmed and its people.
struct FaceScene {
  std::string name;
  Filming filming;
  std::vector<MovingFace> faces;
};

struct FaceClip {
  std::vector<cv::Mat> frames;           // BGR, kClipWidth x kClipHeight
  std::vector<std::vector<MatF>> truth;  // [face][frame]: 1 x 68, x0, y0 ... x33, y33

  float Seconds(std::size_t frame) const { return static_cast<float>(frame) / kClipFps; }
};

// Mean point distance over the distance of the outer eye corners of `truth`.
inline float LandmarkError(const MatF& found, const MatF& truth) {
  double sum = 0;
  for (int i = 0; i < kPointCount; ++i) {
    sum += std::hypot(found(2 * i) - truth(2 * i), found(2 * i + 1) - truth(2 * i + 1));
  }
  const double eyes = std::hypot(truth(2 * kEyeOuterRight) - truth(2 * kEyeOuterLeft),
                                 truth(2 * kEyeOuterRight + 1) - truth(2 * kEyeOuterLeft + 1));
  return static_cast<float>(sum / kPointCount / eyes);
}

// The frame as a phone camera hands it to the app, NV21 (the luma plane, then V and U interleaved
// at half resolution), turned back into BGR as the Java bridge turns it.
inline cv::Mat ThroughNV21(const cv::Mat& bgr) {
  const int width = bgr.cols;
  const int height = bgr.rows;
  cv::Mat planar;  // the luma plane, then the U plane, then the V plane
  cv::cvtColor(bgr, planar, cv::COLOR_BGR2YUV_I420);
  cv::Mat nv21(height + height / 2, width, CV_8UC1);
  planar.rowRange(0, height).copyTo(nv21.rowRange(0, height));
  const int chroma = (width / 2) * (height / 2);
  const unsigned char* u = planar.ptr(height);
  const unsigned char* v = u + chroma;
  unsigned char* vu = nv21.ptr(height);
  for (int k = 0; k < chroma; ++k) {
    vu[2 * k] = v[k];
    vu[2 * k + 1] = u[k];
  }
  cv::Mat back;
  cv::cvtColor(nv21, back, cv::COLOR_YUV2BGR_NV21);
  return back;
}

namespace face_clips_detail {

inline constexpr double kPi = 3.14159265358979323846;

// A room out of focus: smooth colour patches with a few soft-edged shapes in front.
inline cv::Mat3f Background(cv::RNG& rng) {
  cv::Mat3f coarse(4, 6);
  for (auto& pixel : coarse) {
    pixel = cv::Vec3f(rng.uniform(40.f, 200.f), rng.uniform(40.f, 200.f), rng.uniform(40.f, 200.f));
  }
  cv::Mat3f room;
  cv::resize(coarse, room, cv::Size(kClipWidth, kClipHeight), 0, 0, cv::INTER_CUBIC);
  for (int k = 0; k < 5; ++k) {
    const cv::Point corner(rng.uniform(0, kClipWidth), rng.uniform(0, kClipHeight));
    const cv::Size size(rng.uniform(60, 400), rng.uniform(60, 300));
    const cv::Scalar colour(rng.uniform(20, 230), rng.uniform(20, 230), rng.uniform(20, 230));
    cv::rectangle(room, cv::Rect(corner, size), colour, cv::FILLED);
  }
  cv::GaussianBlur(room, room, cv::Size(0, 0), 4);
  return room;
}

// The photograph's face and its surroundings, with an oval weight that fades out over the hair
// and the neck: the part that is pasted into the frame.
struct Cutout {
  cv::Mat3f picture;
  cv::Mat1f weight;
  MatF points;         // 1 x 68, in the photograph
  cv::Point2f centre;  // of the points
  float width;         // horizontal extent of the points
};

inline Cutout MakeCutout(const BoostPath& folder, const std::string& file, const MatF& points) {
  const cv::Mat picture = cv::imread((folder / "faces" / file).string(), cv::IMREAD_COLOR);
  if (picture.empty()) throw std::runtime_error("cannot read " + file);
  Cutout cutout;
  picture.convertTo(cutout.picture, CV_32F);
  cutout.points = points.clone();
  const MatF xy = points.reshape(1, kPointCount);
  double x_min = 0;
  double x_max = 0;
  double y_min = 0;
  double y_max = 0;
  cv::minMaxLoc(xy.col(0), &x_min, &x_max);
  cv::minMaxLoc(xy.col(1), &y_min, &y_max);
  cutout.width = static_cast<float>(x_max - x_min);
  cutout.centre = {static_cast<float>(cv::mean(xy.col(0))[0]),
                   static_cast<float>(cv::mean(xy.col(1))[0])};
  // From above the brows to below the chin, and a little beyond the cheeks.
  const auto height = static_cast<float>(y_max - y_min);
  cutout.weight = cv::Mat1f::zeros(picture.size());
  const cv::Point oval_centre(cvRound(cutout.centre.x), cvRound(y_min + 0.4 * height));
  const cv::Size axes(cvRound(0.72f * cutout.width), cvRound(0.95f * height));
  cv::ellipse(cutout.weight, oval_centre, axes, 0, 0, 360, cv::Scalar(1), cv::FILLED);
  cv::GaussianBlur(cutout.weight, cutout.weight, cv::Size(0, 0), 0.08 * cutout.width);
  return cutout;
}

// Photograph to frame at time `t`.
inline cv::Matx23d Placement(const MovingFace& face, const Cutout& cutout, float t, float length) {
  const float progress = length > 0 ? t / length : 0;
  const float width = face.width_start + (face.width_end - face.width_start) * progress;
  const double phase = 2 * kPi * t / std::max(face.period, 0.1f);
  const double angle = (face.tilt + face.sway * std::sin(phase)) * kPi / 180;
  // The turn is a quarter period out of step with the rocking.
  const double narrowing = std::cos(face.turn * std::cos(phase) * kPi / 180);
  const cv::Point2f centre = face.start + face.drift * t +
                             cv::Point2f(0, face.bob * static_cast<float>(std::sin(4 * kPi * t)));
  // Scaled and narrowed about the face's centre, turned (counter-clockwise on the screen), moved.
  const double scale = width / cutout.width;
  const cv::Matx22d turned(std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle));
  const cv::Matx22d linear = turned * cv::Matx22d(scale * narrowing, 0, 0, scale);
  const cv::Vec2d offset =
      cv::Vec2d(centre.x, centre.y) - linear * cv::Vec2d(cutout.centre.x, cutout.centre.y);
  return {linear(0, 0), linear(0, 1), offset[0], linear(1, 0), linear(1, 1), offset[1]};
}

// Pastes the cutout placed by `placement` into `frame`, warping only the part it covers.
inline void Paste(const Cutout& cutout, const cv::Matx23d& placement, cv::Mat3f& frame) {
  std::vector<cv::Point2f> corners = {
      {0, 0},
      {static_cast<float>(cutout.picture.cols), 0},
      {0, static_cast<float>(cutout.picture.rows)},
      {static_cast<float>(cutout.picture.cols), static_cast<float>(cutout.picture.rows)}};
  cv::transform(corners, corners, placement);
  const cv::Rect area = cv::boundingRect(corners) & cv::Rect(0, 0, frame.cols, frame.rows);
  if (area.empty()) return;
  cv::Matx23d local = placement;
  local(0, 2) -= area.x;
  local(1, 2) -= area.y;
  cv::Mat3f picture;
  cv::Mat1f weight;
  cv::warpAffine(cutout.picture, picture, local, area.size(), cv::INTER_LINEAR);
  cv::warpAffine(cutout.weight, weight, local, area.size(), cv::INTER_LINEAR);
  cv::Mat3f target = frame(area);
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const float w = weight(y, x);
      target(y, x) = picture(y, x) * w + target(y, x) * (1 - w);
    }
  }
}

}  // namespace face_clips_detail

// Makes the frames of `scene` and the true points of its faces. Throws when a photograph or its
// points are missing from `folder`.
inline FaceClip MakeFaceClip(const BoostPath& folder, const FaceScene& scene) {
  namespace detail = face_clips_detail;
  std::map<std::string, MatF> labelled;
  for (const LabelledFace& face : ReadLabelledFaces(folder / "faces" / "train.csv")) {
    labelled[face.file] = face.landmarks;
  }
  std::vector<detail::Cutout> cutouts;
  for (const MovingFace& face : scene.faces) {
    const auto points = labelled.find(face.file);
    if (points == labelled.end()) throw std::runtime_error("no points for " + face.file);
    cutouts.push_back(detail::MakeCutout(folder, face.file, points->second));
  }
  const Filming& filming = scene.filming;
  cv::RNG rng(filming.seed);
  const cv::Mat3f room = detail::Background(rng);
  const float length = static_cast<float>(filming.frames - 1) / kClipFps;

  FaceClip clip;
  clip.truth.resize(scene.faces.size());
  for (int i = 0; i < filming.frames; ++i) {
    const float t = static_cast<float>(i) / kClipFps;
    cv::Mat3f frame = room.clone();
    for (std::size_t f = 0; f < scene.faces.size(); ++f) {
      const cv::Matx23d placement = detail::Placement(scene.faces[f], cutouts[f], t, length);
      detail::Paste(cutouts[f], placement, frame);
      cv::Mat points;
      cv::transform(cutouts[f].points.reshape(2, 1), points, placement);
      clip.truth[f].push_back(MatF(points.reshape(1, 1)));
    }
    if (filming.blur > 0) cv::GaussianBlur(frame, frame, cv::Size(0, 0), filming.blur);
    // A clip of one frame has no time to swing over.
    const double swing = length > 0 ? std::sin(2 * detail::kPi * t / length) : 0;
    const double gain = filming.gain * (1 + filming.gain_swing * swing);
    cv::Mat3f noise(frame.size());
    rng.fill(noise, cv::RNG::NORMAL, 0, filming.noise);
    cv::Mat bgr;
    cv::Mat3f(frame * gain + noise).convertTo(bgr, CV_8U);
    clip.frames.push_back(bgr);
  }
  return clip;
}

}  // namespace tavlix::testing
