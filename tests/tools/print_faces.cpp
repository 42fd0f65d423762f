// Prints what the multi-face engine finds on pictures, each upright and turned, so that two builds
// can be compared: scripts/test-arm runs it on the build machine and on the emulated target.
//
//   print_faces <data directory> <picture>...
//
// One line per face: the picture, the turn in degrees, the face id, the roll, yaw and pitch, then
// the 34 landmarks in pixels of the picture as given. A picture that cannot be read ends the run
// with a message and exit code 1.

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "sdk/TavlixMultiFace.h"

namespace tavlix {
namespace {

// The turns each picture is shown at: upright, and tilted both ways far enough for the tracker to
// turn the frame back.
constexpr double kTurns[] = {0.0, 12.0, -12.0};

cv::Mat Turned(const cv::Mat& gray, double degrees) {
  if (degrees == 0.0) return gray;
  const cv::Point2f centre(0.5f * static_cast<float>(gray.cols - 1),
                           0.5f * static_cast<float>(gray.rows - 1));
  cv::Mat turned;
  cv::warpAffine(gray, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return turned;
}

float Angle(const std::map<FaceId, float>& angles, FaceId id) {
  const auto found = angles.find(id);
  return found == angles.end() ? 0.0f : found->second;
}

int Run(const std::string& data_dir, int count, char** pictures) {
  IntegrationLayerParams params;
  params.data_dir = data_dir;
  TavlixMultiFace engine;
  if (!engine.Initialize(params) || !engine.Activate(SetS{"roll", "yaw", "pitch"})) {
    std::cerr << "print_faces: cannot start the engine on " << data_dir << "\n";
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    const cv::Mat gray = cv::imread(pictures[i], cv::IMREAD_GRAYSCALE);
    if (gray.empty()) {
      std::cerr << "print_faces: cannot read " << pictures[i] << "\n";
      return 1;
    }
    for (const double turn : kTurns) {
      engine.Reset();
      if (!engine.ProcessImage(Turned(gray, turn))) continue;
      std::map<FaceId, VecF> points;
      std::map<FaceId, float> roll;
      std::map<FaceId, float> yaw;
      std::map<FaceId, float> pitch;
      engine.GetPoints({}, points);
      engine.GetData("roll", roll);
      engine.GetData("yaw", yaw);
      engine.GetData("pitch", pitch);
      for (const auto& [id, face] : points) {
        std::printf("%s %g %d %.3f %.3f %.3f", pictures[i], turn, id, Angle(roll, id),
                    Angle(yaw, id), Angle(pitch, id));
        for (const float value : face) std::printf(" %.3f", value);
        std::printf("\n");
      }
    }
  }
  return 0;
}

}  // namespace
}  // namespace tavlix

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: print_faces <data directory> <picture>...\n";
    return 2;
  }
  return tavlix::Run(argv[1], argc - 2, argv + 2);
}
