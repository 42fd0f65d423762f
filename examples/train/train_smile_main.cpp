// Trains the smile model of a sample data directory on its own:
//
//   train_smile <data folder> <configuration version folder>
//
// e.g. train_smile /path/to/data data/production_config. The faces come from
// <data folder>/faces/train.csv; the model is written where <version folder>/raw/linear.json names
// it.
#include <exception>
#include <iostream>

#include <opencv2/core.hpp>

#include "smile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: train_smile <data folder> <configuration version folder>\n";
    return 2;
  }
  cv::setNumThreads(3);
  try {
    const tavlix::BoostPath data(argv[1]);
    const auto faces = tavlix::train::ReadSmileFaces(data / "faces" / "train.csv");
    const auto report = tavlix::train::TrainSmile(data, faces, argv[2]);
    std::cout << "smile model: C " << report.c << ", " << 100.0f * report.held_out_accuracy
              << "% right on " << report.held_out << " held-out faces, fitted on " << report.fitted
              << "\n";
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
