/*
 * Checks the boxes and the confidence reported by the ViolaJones mapper against the cascade run
 * directly on the equalised frame, and against reference detections read from a CSV file.
 * MakeDetector builds a mapper with or without the confidence output, and Detect turns its output
 * map into a Detection. CascadeDetect followed by LargestFirst gives the list that a "multi_faces"
 * detector should produce. Most frames are made from face.pgm, alone, doubled, turned or pasted on
 * a plain background. Other tests cover the minimum size, results in a time series, refused input
 * and copies running on several threads.
 */
#include "mapper/tracking/ViolaJones.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <opencv2/imgproc.hpp>

#include "core/series/RTTimeSeries.h"
#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/mapper_testing.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kBoxIO[] = R"({"input": "in", "output": {"bbox": "box"}})";
constexpr char kBothIO[] = R"({"input": "in", "output": {"bbox": "box", "confidence": "conf"}})";

std::shared_ptr<ViolaJones> MakeDetector(const std::string& cascade, const std::string& params,
                                         bool confidence) {
  PTree tree = Json(params);
  // The path is put in after parsing, so `params` holds only the other keys and must be a JSON
  // object, "{}" for the defaults.
  tree.put(ViolaJones::PARAM_CASCADE_PATH, cascade);
  auto detector = std::make_shared<ViolaJones>(tree);
  detector->SetIONames(Json(confidence ? kBothIO : kBoxIO));
  return detector;
}

struct Detection {
  bool found = false;
  std::vector<cv::Rect> boxes;  // as the "bbox" row lists them
  std::optional<float> confidence;
};

Detection Detect(ViolaJones& detector, const cv::Mat& frame) {
  MapKeyMat out;
  Detection d;
  d.found = detector.ApplyOneElement(frame, out);
  // Each key is looked up before it is read, because a frame without a detection stores neither.
  if (out.count("box")) {
    const VecF row = Values(out.at("box"));
    EXPECT_EQ(row.size() % 4, 0u);
    // Each box takes four values, the left, top, right and bottom edges; testing i + 3 keeps an
    // incomplete last group from being read past the end.
    for (size_t i = 0; i + 3 < row.size(); i += 4) {
      d.boxes.emplace_back(cv::Point(static_cast<int>(row[i]), static_cast<int>(row[i + 1])),
                           cv::Point(static_cast<int>(row[i + 2]), static_cast<int>(row[i + 3])));
    }
  }
  if (out.count("conf")) d.confidence = Values(out.at("conf")).at(0);
  // The return value and the map must agree: true exactly when something was stored.
  EXPECT_EQ(d.found, !out.empty());
  return d;
}

// The cascade's own answer on the equalised frame.
struct Windows {
  std::vector<cv::Rect> boxes;
  std::vector<int> levels;
  std::vector<double> weights;
};

Windows CascadeDetect(const std::string& cascade, const cv::Mat& frame, int min_size,
                      int min_neighbors, bool levels) {
  cv::Mat equalized;
  cv::equalizeHist(frame, equalized);
  Windows w;
  // The scale factor of 1.1 has to match the detector's default, or the window sets would differ.
  // The last argument is the list of points; left empty, it lets the cascade search the whole
  // frame.
  CascadeClassifierAtPOI(cascade).detectMultiScale(equalized, w.boxes, w.levels, w.weights, 1.1,
                                                   min_neighbors, 2, {min_size, min_size}, {},
                                                   levels, {});
  return w;
}

// The boxes as the detector lists them with "multi_faces": the largest (the first on a tie) first.
std::vector<cv::Rect> LargestFirst(std::vector<cv::Rect> boxes) {
  // std::max_element returns the first of equal maxima, which is what keeps the first box on a
  // tie.
  const auto largest = std::max_element(boxes.begin(), boxes.end(),
                                        [](auto& a, auto& b) { return a.area() < b.area(); });
  // Rotating only the range up to the largest moves it to the front and keeps the others in order:
  // with C the largest, A B C D becomes C A B D. An empty list has no largest element and is left
  // alone.
  if (largest != boxes.end()) std::rotate(boxes.begin(), largest, largest + 1);
  return boxes;
}

cv::Mat Face() {
  cv::Mat face = ReadPgm("face.pgm");
  EXPECT_FALSE(face.empty());
  return face;
}

cv::Mat TwoFaces() {
  cv::Mat two;
  // Two 200 x 200 faces side by side give a frame 400 wide and 200 high.
  cv::hconcat(Face(), Face(), two);
  return two;
}

// The face turned by 25 degrees clockwise: the installed cascade finds a single window on it, which
// grouping by count drops and grouping by level would keep.
cv::Mat Tilted() {
  cv::Mat tilted;
  // A negative angle turns clockwise in OpenCV. The reflected border fills the corners uncovered
  // by the turn with image content, so they add no hard black edges.
  cv::warpAffine(Face(), tilted, cv::getRotationMatrix2D({100, 100}, -25, 1), {200, 200},
                 cv::INTER_LINEAR, cv::BORDER_REFLECT);
  return tilted;
}

// No window of a plain frame passes.
cv::Mat Blank() { return cv::Mat(200, 300, CV_8UC1, cv::Scalar(128)); }

const std::vector<std::string>& OldCascades() {
  static const std::vector<std::string> names = {"frontalface_alt", "frontalface_alt2",
                                                 "frontalface_alt_tree"};
  return names;
}

// The reference detections of the old library on face.pgm, which equalisation leaves as it is:
// grouped (one box), and ungrouped (every window that passed).
TEST(ViolaJones, FindsTheBoxesOfTheOldLibraryWithOrWithoutTheConfidence) {
  const cv::Mat face = Face();
  cv::Mat equalized;
  cv::equalizeHist(face, equalized);
  // The references were taken on the frame itself while the detector equalises its input, so the
  // two are comparable only if equalising changes no pixel.
  ASSERT_EQ(cv::norm(face, equalized, cv::NORM_INF), 0);

  for (const std::string& name : OldCascades()) {
    std::vector<cv::Rect> grouped;
    std::vector<cv::Rect> raw;
    for (const CsvRow& row : ReadCsv("haar_detections.csv")) {
      // Keeps the rows of this cascade taken without levels at a minimum size of 50, the size the
      // detector uses when none is given.
      if (row.at("cascade") != name || IntOf(row, "min_size") != 50 ||
          IntOf(row, "reject_levels") != 0) {
        continue;
      }
      const cv::Rect box(IntOf(row, "x"), IntOf(row, "y"), IntOf(row, "width"),
                         IntOf(row, "height"));
      (IntOf(row, "min_neighbors") == 0 ? raw : grouped).push_back(box);
    }
    // These assertions keep an empty selection from the CSV from passing unnoticed. A single
    // grouped box has no order to check, so only the raw list goes through LargestFirst below.
    ASSERT_EQ(grouped.size(), 1u) << name;
    ASSERT_GT(raw.size(), 10u) << name;
    for (const bool confidence : {false, true}) {
      const std::string what = name + (confidence ? " with" : " without") + " the confidence";
      auto detector = MakeDetector(OldCascadePath(name), R"({"multi_faces": true})", confidence);
      EXPECT_EQ(Detect(*detector, face).boxes, grouped) << what;
      auto ungrouped = MakeDetector(OldCascadePath(name),
                                    R"({"multi_faces": true, "min_neighbors": 0})", confidence);
      EXPECT_EQ(Detect(*ungrouped, face).boxes, LargestFirst(raw)) << what;
    }
  }
}

// Asking for the confidence once made every evaluated window a detection, all merged into one box.
TEST(ViolaJones, AskingForTheConfidenceKeepsTheBoxes) {
  // The frames cover one face, two faces, a face whose lone window depends on the kind of
  // grouping, and no detection at all.
  const cv::Mat frames[] = {Face(), TwoFaces(), Tilted(), Blank()};
  std::vector<std::string> paths;
  for (const std::string& name : OldCascades()) paths.push_back(OldCascadePath(name));
  paths.push_back(InstalledCascadePath("frontalface_alt"));
  for (const std::string& path : paths) {
    for (const char* params : {R"({"multi_faces": true, "min_size_width": 40,
                                  "min_size_height": 40})",
                               R"({"multi_faces": true, "min_neighbors": 0})"}) {
      auto plain = MakeDetector(path, params, false);
      auto with_confidence = MakeDetector(path, params, true);
      for (const cv::Mat& frame : frames) {
        const Detection a = Detect(*plain, frame);
        const Detection b = Detect(*with_confidence, frame);
        EXPECT_EQ(a.found, b.found) << path << params;
        EXPECT_EQ(a.boxes, b.boxes) << path << params << " on " << frame.size();
        EXPECT_FALSE(a.confidence);
        // The confidence is present exactly when a box is, so the blank frame must give neither.
        EXPECT_EQ(b.confidence.has_value(), b.found);
      }
    }
    // Both faces, one box each.
    EXPECT_EQ(
        Detect(*MakeDetector(path, R"({"multi_faces": true})", true), TwoFaces()).boxes.size(), 2u)
        << path;
  }
}

TEST(ViolaJones, TheConfidenceIsTheLargestSumOfAWindowThatPassed) {
  for (const std::string& name : OldCascades()) {
    const std::string path = OldCascadePath(name);
    const CascadeClassifierAtPOI cascade(path);
    const float last_threshold = cascade.haarCascade()->stages.back().threshold;
    for (const cv::Mat& frame : {Face(), TwoFaces()}) {
      // With levels requested and no grouping, the list also holds windows that were rejected.
      // Level -1 marks those that passed, and only their weights count towards the best.
      const Windows all = CascadeDetect(path, frame, 50, 0, true);
      // Starting from 0 would hide a best sum that is negative.
      double best = -1e9;
      for (size_t i = 0; i < all.boxes.size(); ++i) {
        if (all.levels[i] == -1) best = std::max(best, all.weights[i]);
      }
      // The expected value comes from the ungrouped windows in both rounds: grouping changes the
      // boxes but not the confidence.
      for (const int neighbours : {0, 2}) {
        auto detector =
            MakeDetector(path, R"({"min_neighbors": )" + std::to_string(neighbours) + "}", true);
        const Detection d = Detect(*detector, frame);
        ASSERT_TRUE(d.confidence) << name;
        EXPECT_FLOAT_EQ(*d.confidence, static_cast<float>(best)) << name << " " << neighbours;
        // In a plain sequence a passing window has cleared the last stage, so its sum reaches that
        // threshold. In a stage tree a window may pass through another branch, and the last stage
        // listed says nothing about it.
        if (!cascade.haarCascade()->is_stage_tree) {
          EXPECT_GE(*d.confidence, last_threshold);
        }
      }
    }
  }
  // The library's layout: the largest weight of its detection with levels, per group.
  const std::string installed = InstalledCascadePath("frontalface_alt");
  // A minimum of 50 and 2 neighbours are what a detector made from "{}" uses, so both sides group
  // the same windows.
  const Windows groups = CascadeDetect(installed, TwoFaces(), 50, 2, true);
  ASSERT_EQ(groups.weights.size(), 2u);
  const Detection d = Detect(*MakeDetector(installed, "{}", true), TwoFaces());
  ASSERT_TRUE(d.confidence);
  EXPECT_FLOAT_EQ(*d.confidence,
                  static_cast<float>(std::max(groups.weights[0], groups.weights[1])));
}

TEST(ViolaJones, TheLargestBoxComesFirstAndATieKeepsTheFirstFound) {
  // Two faces of one size, and the same with the right one larger.
  cv::Mat uneven(240, 450, CV_8UC1, cv::Scalar(128));
  // The left face covers columns 0 to 199 and the right one 210 to 449, with a gap of 10 between
  // them. Each view already has the size written to it, so the pixels land in `uneven` itself.
  Face().copyTo(uneven(cv::Rect(0, 20, 200, 200)));
  cv::resize(Face(), uneven(cv::Rect(210, 0, 240, 240)), {240, 240});
  const struct {
    cv::Mat frame;
    bool tie;  // both faces give boxes of one size
  } cases[] = {{TwoFaces(), true}, {uneven, false}};
  for (const auto& c : cases) {
    const cv::Mat& frame = c.frame;
    const std::string path = OldCascadePath("frontalface_alt");
    const std::vector<cv::Rect> found = CascadeDetect(path, frame, 50, 2, false).boxes;
    ASSERT_EQ(found.size(), 2u) << (c.tie ? "tie" : "uneven");
    // Confirms that the frame really produces the tie, or the lack of one, that its case is meant
    // to test.
    ASSERT_EQ(found[0].area() == found[1].area(), c.tie) << (c.tie ? "tie" : "uneven");
    const std::vector<cv::Rect> expected = LargestFirst(found);
    if (!c.tie) {
      // If the largest box were found first, LargestFirst would change nothing and a detector that
      // never reorders would pass.
      ASSERT_NE(expected, found) << "uneven: the largest box is already first";
    }

    EXPECT_EQ(Detect(*MakeDetector(path, R"({"multi_faces": true})", false), frame).boxes, expected)
        << (c.tie ? "tie" : "uneven");
    // Without "multi_faces" only the largest box is left, the one that heads the full list.
    EXPECT_EQ(Detect(*MakeDetector(path, "{}", false), frame).boxes,
              std::vector<cv::Rect>{expected[0]})
        << (c.tie ? "tie" : "uneven");
    // A text that is not a boolean leaves "multi_faces" off.
    EXPECT_EQ(Detect(*MakeDetector(path, R"({"multi_faces": "both"})", false), frame).boxes.size(),
              1u);
  }
}

TEST(ViolaJones, AMinimumSizeRatioOfTheShorterSideReplacesTheWidthAndHeight) {
  // The shorter side is the height of 480, so a ratio taken of the width would give 128 instead of
  // 96 for 0.2.
  cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(90));
  Face().copyTo(frame(cv::Rect(300, 150, 200, 200)));
  const std::string path = OldCascadePath("frontalface_alt");
  const struct {
    const char* params;
    int min_size;
  } cases[] = {
      {R"("min_size_ratio": 0.2)", 96},  // 480 x 0.2
      {R"("min_size_ratio": 0.2, "min_size_width": 20, "min_size_height": 20)", 96},
      {R"("min_size_ratio": 0.17)", 81},  // 81.6, truncated
      {R"("min_size_width": 81, "min_size_height": 81)", 81},
      {R"("min_size_ratio": 0.3)", 144},  // larger than the face
      {"", 50},
  };
  std::vector<size_t> counts;
  for (const auto& c : cases) {
    // The comma is added only when the case has parameters, since a trailing one would make the
    // JSON invalid.
    const std::string params = std::string(R"({"multi_faces": true, "min_neighbors": 0)") +
                               (*c.params ? ", " : "") + c.params + "}";
    const Detection d = Detect(*MakeDetector(path, params, false), frame);
    EXPECT_EQ(d.boxes, LargestFirst(CascadeDetect(path, frame, c.min_size, 0, false).boxes))
        << c.params;
    for (const cv::Rect& box : d.boxes) EXPECT_GE(box.width, c.min_size) << c.params;
    // Counts are stored in the order of the cases, and the checks after the loop rely on those
    // positions.
    counts.push_back(d.boxes.size());
  }
  // The sizes give different window sets, so that a size ignored or misread would show.
  EXPECT_LT(counts[0], counts[2]);
  // A minimum of 144 leaves no window, as the face's own square has a side of about 97.
  EXPECT_EQ(counts[4], 0u);
  // Case 1 also gives a width and height of 20; if those were used instead of the ratio, its count
  // would be the one found here.
  EXPECT_NE(CascadeDetect(path, frame, 20, 0, false).boxes.size(), counts[1]);
}

TEST(ViolaJones, AFrameWithoutAFaceStoresNothing) {
  auto detector = MakeDetector(OldCascadePath("frontalface_alt"), "{}", true);
  RTTimeSeries series(kRTCapacity);
  EXPECT_FALSE(Step(*detector, series, 0, {{kIn, Blank()}}));
  EXPECT_FALSE(series.FeatureExist("box", series.LastIndex()));
  EXPECT_FALSE(series.FeatureExist("conf", series.LastIndex()));
  // The same detector and series go on after the blank frame, which shows that an empty step does
  // not block the next one.
  EXPECT_TRUE(Step(*detector, series, 100, {{kIn, Face()}}));
  // The row holds corners, not sizes: the box at (52, 46) with side 97 ends at 52 + 97 = 149 and
  // 46 + 97 = 143.
  EXPECT_EQ(Values(series("box", series.LastIndex())), (VecF{52, 46, 149, 143}));
  EXPECT_TRUE(series.FeatureExist("conf", series.LastIndex()));
}

TEST(ViolaJones, RefusesWhatItCannotUse) {
  const std::string path = OldCascadePath("frontalface_alt");
  EXPECT_ERROR(MakeDetector(path, R"({"min_size": 3, "scale": 2})", false), ConfigurationError,
               "Unexpected key(s) in ViolaJones initialization: min_size,scale");
  EXPECT_ERROR(MakeDetector("no/such.xml", "{}", false), RuntimeError,
               "Error loading the cascade no/such.xml for Viola Jones detector");
  EXPECT_THROW(ViolaJones(Json("{}")), boost::property_tree::ptree_bad_path);

  ViolaJones detector = *MakeDetector(path, "{}", false);
  // "confidence" is optional but "bbox" is not, so an output naming only the confidence is
  // refused.
  EXPECT_THROW(detector.SetIONames(Json(R"({"input": "in", "output": {"confidence": "c"}})")),
               boost::property_tree::ptree_bad_path);
  MapKeyMat out;
  cv::Mat colour;
  cv::cvtColor(Face(), colour, cv::COLOR_GRAY2BGR);
  EXPECT_THROW(detector.ApplyOneElement(colour, out), cv::Exception);
}

// Every face pipeline holds a copy; the copies share the cascade and detect at the same time.
TEST(ViolaJones, CopiesDetectOnSeveralThreadsAtOnceAsOnOne) {
  cv::Mat mirrored;
  cv::flip(TwoFaces(), mirrored, 1);
  // The frames differ, so a result that leaked from one thread into another would not match what
  // is expected there.
  const std::vector<cv::Mat> frames = {Face(), TwoFaces(), mirrored,
                                       Face()(cv::Rect(30, 20, 150, 160))};
  for (const std::string& path :
       {OldCascadePath("frontalface_alt"), InstalledCascadePath("frontalface_alt")}) {
    auto original = MakeDetector(path, R"({"multi_faces": true, "min_neighbors": 1})", true);
    // Per frame: the box row and the confidence, empty when nothing is found.
    const auto run = [&frames](ViolaJones& detector, size_t t) {
      MapKeyMat out;
      detector.ApplyOneElement(frames[t], out);
      // operator[] adds an empty matrix for a missing key, so a frame without a detection compares
      // as two empty rows instead of throwing.
      return std::make_pair(Values(out["box"]), Values(out["conf"]));
    };
    std::vector<std::pair<VecF, VecF>> expected;
    // The expected results are complete before any thread starts, and the threads only read them.
    for (size_t t = 0; t < frames.size(); ++t) expected.push_back(run(*original, t));
    // Two boxes of four values: this makes sure that real detections are being compared, not empty
    // rows.
    ASSERT_EQ(expected[1].first.size(), 8u) << path;

    std::vector<std::shared_ptr<Mapper>> copies;
    for (size_t t = 0; t < frames.size(); ++t) copies.push_back(original->CloneShared());
    // Several threads may count a mismatch at once, hence the atomic; the total is checked on the
    // main thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < frames.size(); ++t) {
      // `t` is captured by value because the loop changes it while the threads run. The rest is
      // captured by reference and outlives the threads, which are joined before the scope ends.
      threads.emplace_back([&, t] {
        auto& copy = dynamic_cast<ViolaJones&>(*copies[t]);
        // Repeating the detection makes it likelier that the threads overlap inside the shared
        // cascade.
        for (int round = 0; round < 4; ++round) {
          if (run(copy, t) != expected[t]) ++wrong;
        }
      });
    }
    // Joining comes before `wrong` is read, so that each thread's count is included.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0) << path;
  }
}

TEST(ViolaJones, IsRegistered) {
  const std::string params = R"({"cascade_path": ")" + OldCascadePath("frontalface_alt") + "\"}";
  // The mapper is made from its registered name and returned as a base pointer; the cast shows
  // that the name leads to this class.
  auto detector = std::dynamic_pointer_cast<ViolaJones>(MakeMapper("ViolaJones", params, kBothIO));
  ASSERT_NE(detector, nullptr);
  EXPECT_TRUE(Detect(*detector, Face()).confidence);
}

}  // namespace
}  // namespace tavlix::testing
