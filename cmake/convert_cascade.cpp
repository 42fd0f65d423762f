// Build-time tool: rewrites a Haar cascade of the stage-and-feature-table layout (the one the data
// package ships) into the older per-node layout that the engine's own evaluator reads.
//
//   convert_cascade <in.xml> <out.xml> [--parent FIRST-LAST:OFFSET]... [--next STAGE:NEXT]...
//
// The numbers are carried over unchanged. A stage's parent is the stage before it and it has no
// next stage, unless the options say otherwise: the newer layout cannot hold a tree of stages, so a
// cascade that was one needs its links given back here. "--parent 6-40:2" makes stages 6 to 40
// hang from the stage two before them, "--next 5:6" makes stage 6 follow stage 5 when 5 fails.
//
// Layout written, one top-level map named after the output file:
//   size "w h"; stages: [{trees: [[node...]...], stage_threshold, parent, next}...]
//   node: {feature: {rects: ["x y w h weight"...], tilted}, threshold,
//          left_val | left_node, right_val | right_node}
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace {

struct StageLinks {
  std::map<int, int> parent_offset;  // stage -> how many stages up its parent is
  std::map<int, int> next;           // stage -> the stage tried when it fails
};

[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

int ToInt(const std::string& text) {
  std::size_t used = 0;
  int value = 0;
  try {
    value = std::stoi(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || text.empty()) Fail("not a number: '" + text + "'");
  return value;
}

// "A-B:C" or "A:C"; returns the parts, with B = A when it is absent.
void ParseRange(const std::string& text, int& first, int& last, int& value) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) Fail("expected STAGE:VALUE, got '" + text + "'");
  const std::string range = text.substr(0, colon);
  const auto dash = range.find('-');
  first = ToInt(range.substr(0, dash));
  last = dash == std::string::npos ? first : ToInt(range.substr(dash + 1));
  value = ToInt(text.substr(colon + 1));
  if (first < 0 || last < first) Fail("bad stage range '" + range + "'");
}

StageLinks ParseLinks(int argc, char** argv) {
  StageLinks links;
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) Fail("missing value after " + option);
    int first = 0;
    int last = 0;
    int value = 0;
    ParseRange(argv[i + 1], first, last, value);
    for (int stage = first; stage <= last; ++stage) {
      if (option == "--parent") {
        links.parent_offset[stage] = value;
      } else if (option == "--next") {
        links.next[stage] = value;
      } else {
        Fail("unknown option " + option);
      }
    }
  }
  return links;
}

std::string CascadeName(const std::string& path) {
  std::string name = path.substr(path.find_last_of('/') + 1);
  name = name.substr(0, name.find('.'));
  for (char& c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!keep) c = '_';
  }
  return name.empty() || (name[0] >= '0' && name[0] <= '9') ? "cascade_" + name : name;
}

void WriteFeature(cv::FileStorage& out, const cv::FileNode& feature) {
  out << "feature"
      << "{";
  out << "rects"
      << "[";
  for (const cv::FileNode& rect : feature["rects"]) {
    if (rect.size() != 5) Fail("a rectangle needs five numbers");
    out << "[:" << static_cast<int>(rect[0]) << static_cast<int>(rect[1])
        << static_cast<int>(rect[2]) << static_cast<int>(rect[3]) << static_cast<double>(rect[4])
        << "]";
  }
  out << "]";
  out << "tilted" << (feature["tilted"].empty() ? 0 : static_cast<int>(feature["tilted"]));
  out << "}";
}

// One weak classifier: internalNodes holds (left, right, feature, threshold) per node; a child
// k > 0 is node k, and k <= 0 is leaf value -k.
void WriteTree(cv::FileStorage& out, const cv::FileNode& weak, const cv::FileNode& features) {
  std::vector<double> nodes;
  std::vector<double> leaves;
  weak["internalNodes"] >> nodes;
  weak["leafValues"] >> leaves;
  if (nodes.empty() || nodes.size() % 4 != 0) Fail("internalNodes must hold four numbers a node");
  const int node_count = static_cast<int>(nodes.size() / 4);
  out << "[";
  for (int n = 0; n < node_count; ++n) {
    const double* node = &nodes[4 * n];
    const int feature = static_cast<int>(node[2]);
    if (feature < 0 || feature >= static_cast<int>(features.size())) Fail("feature out of range");
    out << "{";
    WriteFeature(out, features[feature]);
    out << "threshold" << node[3];
    const char* sides[2][2] = {{"left_node", "left_val"}, {"right_node", "right_val"}};
    for (int side = 0; side < 2; ++side) {
      const int child = static_cast<int>(node[side]);
      if (child > 0) {
        if (child >= node_count) Fail("child node out of range");
        out << sides[side][0] << child;
      } else {
        if (-child >= static_cast<int>(leaves.size())) Fail("leaf out of range");
        out << sides[side][1] << leaves[-child];
      }
    }
    out << "}";
  }
  out << "]";
}

void Convert(const std::string& in_path, const std::string& out_path, const StageLinks& links) {
  cv::FileStorage in(in_path, cv::FileStorage::READ);
  if (!in.isOpened()) Fail("cannot read " + in_path);
  const cv::FileNode cascade = in.getFirstTopLevelNode();
  if (cascade["stages"].empty() || cascade["features"].empty() || cascade["width"].empty()) {
    Fail(in_path + " is not a cascade of stages and features");
  }
  if (static_cast<std::string>(cascade["featureType"]) != "HAAR") Fail("only Haar cascades");
  const cv::FileNode features = cascade["features"];

  cv::FileStorage out(out_path, cv::FileStorage::WRITE | cv::FileStorage::FORMAT_XML);
  if (!out.isOpened()) Fail("cannot write " + out_path);
  out.startWriteStruct(CascadeName(out_path), cv::FileNode::MAP, "opencv-haar-classifier");
  out << "size"
      << "[:" << static_cast<int>(cascade["width"]) << static_cast<int>(cascade["height"]) << "]";
  out << "stages"
      << "[";
  int index = 0;
  for (const cv::FileNode& stage : cascade["stages"]) {
    out << "{";
    out << "trees"
        << "[";
    for (const cv::FileNode& weak : stage["weakClassifiers"]) WriteTree(out, weak, features);
    out << "]";
    out << "stage_threshold" << static_cast<double>(stage["stageThreshold"]);
    const auto offset = links.parent_offset.find(index);
    const int parent = index - (offset == links.parent_offset.end() ? 1 : offset->second);
    if (parent < -1) Fail("stage " + std::to_string(index) + " has no stage to hang from");
    const auto next = links.next.find(index);
    out << "parent" << parent;
    out << "next" << (next == links.next.end() ? -1 : next->second);
    out << "}";
    ++index;
  }
  out << "]";
  out.endWriteStruct();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: convert_cascade <in.xml> <out.xml> [--parent A-B:OFFSET] [--next S:N]\n");
    return 2;
  }
  // Written aside and renamed, so that a failed run leaves no file that looks converted.
  const std::string out_path = argv[2];
  const std::string partial = out_path + ".partial";
  try {
    Convert(argv[1], partial, ParseLinks(argc, argv));
    if (std::rename(partial.c_str(), out_path.c_str()) != 0) Fail("cannot write " + out_path);
  } catch (const std::exception& error) {
    std::remove(partial.c_str());
    std::fprintf(stderr, "convert_cascade: %s: %s\n", argv[1], error.what());
    return 1;
  }
  return 0;
}
