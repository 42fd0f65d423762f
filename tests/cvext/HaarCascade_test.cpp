/*
 * Feeds small cascades, written as XML text, to ReadHaarCascade and checks the weights, thresholds
 * and stage links it derives, and the errors it gives for malformed input. Stage, Chain and
 * Cascade build the text from the inside out, and Read parses it from memory. One case also goes
 * through a file and CascadeClassifierAtPOI, where the error becomes a failed load and a log
 * message.
 */
#include "cvext/HaarCascade.h"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "cvext/CascadeClassifierAtPOI.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace tavlix {
namespace {

// A stage of one stump in a 6 x 6 window. Fields left empty are filled in by each case.
std::string Stage(const std::string& rects, const std::string& tilted, const std::string& links,
                  const std::string& extra_nodes = "") {
  // The opening tag of the stage is left unclosed so that Chain can add the stage's links before
  // closing it. extra_nodes lands inside the same tree, after node 0, and so becomes node 1
  // onwards.
  return "<_><trees><_><_><feature><rects>" + rects + "</rects><tilted>" + tilted +
         "</tilted></feature><threshold>0.5</threshold>" + links + "</_>" + extra_nodes +
         "</_></trees><stage_threshold>-1.</stage_threshold>";
}

// Rectangle 0 covers the inner 4 x 4 area and rectangle 1 its left half, both as x, y, width,
// height and weight.
const char kRects[] = "<_>1 1 4 4 -1.</_><_>1 1 2 4 2.</_>";
const char kLeaves[] = "<left_val>-1.</left_val><right_val>1.</right_val>";

std::string Cascade(const std::string& stages, const std::string& size = "6 6") {
  return "<?xml version=\"1.0\"?>\n<opencv_storage><tiny type_id=\"opencv-haar-classifier\">"
         "<size>" +
         size + "</size><stages>" + stages + "</stages></tiny></opencv_storage>\n";
}

std::string Chain(const std::string& stage, const std::string& links = "") {
  return stage + links + "</_>";
}

HaarCascade Read(const std::string& text) {
  // MEMORY makes the storage parse the string itself instead of opening a file of that name.
  cv::FileStorage file(text, cv::FileStorage::READ | cv::FileStorage::MEMORY);
  return ReadHaarCascade(file.getFirstTopLevelNode());
}

TEST(HaarCascade, DerivesTheWeightsThatTheEvaluationUses) {
  const HaarCascade cascade = Read(Cascade(Chain(Stage(kRects, "0", kLeaves))));
  EXPECT_EQ(cascade.window, cv::Size(6, 6));
  // The area leaves out a border of one pixel on every side: (6 - 2) x (6 - 2) = 16.
  EXPECT_DOUBLE_EQ(cascade.inv_window_area, 1.0 / 16);
  ASSERT_EQ(cascade.nodes.size(), 1u);
  const HaarNode& node = cascade.nodes[0];
  ASSERT_EQ(node.rect_count, 2);
  // Rectangle 1: its weight over the inner area; rectangle 0 balances it: -(2/16 x 8) / 16.
  EXPECT_FLOAT_EQ(node.rects[1].weight, 2.0f / 16);
  EXPECT_FLOAT_EQ(node.rects[0].weight, -1.0f / 16);
  // The stage threshold is lowered by 0.0001 from the -1 in the text.
  EXPECT_FLOAT_EQ(cascade.stages[0].threshold, -1.0001f);
  EXPECT_FALSE(cascade.is_stage_tree);

  // A tilted feature's weights are halved; a third rectangle without weight is dropped.
  const HaarCascade tilted = Read(
      Cascade(Chain(Stage("<_>3 0 2 2 -1.</_><_>3 0 1 1 4.</_><_>0 0 0 0 0.</_>", "1", kLeaves))));
  EXPECT_TRUE(tilted.has_tilted);
  EXPECT_EQ(tilted.nodes[0].rect_count, 2);
  EXPECT_FLOAT_EQ(tilted.nodes[0].rects[1].weight, 2.0f / 16);
  // Rectangle 1 gets 4 / 16, halved to 2 / 16. Over its area of 1 that is balanced by the 2 x 2
  // rectangle 0: -(2/16 x 1) / 4 = -0.5/16.
  EXPECT_FLOAT_EQ(tilted.nodes[0].rects[0].weight, -0.5f / 16);
}

TEST(HaarCascade, RefusesWhatTheEvaluationCouldNotWalkSafely) {
  // A right_node of 1 needs a second node in the tree: without one it is a bad index, and with
  // second_node, whose left_node leads back to 0, it closes a loop.
  const std::string tree_links = "<left_val>-1.</left_val><right_node>1</right_node>";
  const std::string second_node = "<_><feature><rects>" + std::string(kRects) +
                                  "</rects><tilted>0</tilted></feature><threshold>0.</threshold>"
                                  "<left_node>0</left_node><right_val>1.</right_val></_>";
  const std::string stage = Stage(kRects, "0", kLeaves);
  // The cases break one rule at a time. A window 2 wide has an inner width of 0, so its area could
  // not be inverted; a rectangle at x 1 with width 6 ends at 7, past the window's 6. Parents that
  // name each other would make the climb to the root endless, and siblings whose next links name
  // each other would do the same to the walk on failure. The looping tree has to stay last,
  // because the file test below picks it by position.
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {Cascade(Chain(stage), "2 6"), "Haar cascade: window 2 x 6 is too small"},
      {Cascade(""), "Haar cascade: no size and stages"},
      {Cascade(Chain(Stage("<_>1 1 6 4 -1.</_>", "0", kLeaves))),
       "Haar cascade: stage 0 tree 0 node 0 rectangle 0 leaves the window"},
      {Cascade(Chain(Stage("<_>1 1 4 4 -1.</_><_>-1 1 2 4 2.</_>", "0", kLeaves))),
       "Haar cascade: stage 0 tree 0 node 0 rectangle 1 leaves the window"},
      // Tilted, its left corner is at x - height = -1.
      {Cascade(Chain(Stage("<_>1 0 2 2 -1.</_>", "1", kLeaves))),
       "Haar cascade: stage 0 tree 0 node 0 rectangle 0 leaves the window"},
      {Cascade(Chain(Stage("<_>1 1 4 -1.</_>", "0", kLeaves))),
       "Haar cascade: stage 0 tree 0 node 0 rectangle 0 needs five numbers"},
      {Cascade(Chain(Stage(kRects, "0", "<left_val>-1.</left_val><right_node>1</right_node>"))),
       "Haar cascade: stage 0 tree 0 node 0 right_node 1 is not a node of its tree"},
      {Cascade(Chain(Stage(kRects, "0", "<left_val>-1.</left_val>"))),
       "Haar cascade: stage 0 tree 0 node 0 has no right_val"},
      {Cascade(Chain(Stage(kRects, "0", tree_links, second_node))),
       "Haar cascade: the nodes of stage 0 tree 0 loop"},
      {Cascade(Chain(stage, "<parent>-1</parent><next>3</next>")),
       "Haar cascade: stage 0 links to a stage that does not exist"},
      {Cascade(Chain(stage, "<parent>1</parent><next>-1</next>") +
               Chain(stage, "<parent>0</parent><next>-1</next>") +
               Chain(stage, "<parent>-1</parent><next>0</next>")),
       "Haar cascade: the parents of stage 0 loop"},
      {Cascade(Chain(stage, "<parent>-1</parent><next>1</next>") +
               Chain(stage, "<parent>-1</parent><next>0</next>")),
       "Haar cascade: the tree of stages loops"},
  };
  for (const auto& c : cases) {
    // Several cases share a message, so the trace shows which text failed.
    SCOPED_TRACE(c.text);
    EXPECT_ERROR(Read(c.text), FileError, c.message);
  }

  // The classifier reports such a file as unreadable, having logged why.
  testing::ScratchDir dir;
  const std::string path = (dir / "looping.xml").string();
  // The temporary stream closes at the end of this statement, so the whole text is on disk before
  // load reads it.
  std::ofstream(path) << cases[std::size(cases) - 1].text;
  testing::LogCapture log;
  CascadeClassifierAtPOI cascade;
  EXPECT_FALSE(cascade.load(path));
  EXPECT_TRUE(cascade.empty());
  // back() on an empty list is undefined, so this has to stop the test first.
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back().message, "Haar cascade: the tree of stages loops");
}

TEST(HaarCascade, LinksATreeOfStages) {
  // 0 -> 1 and 0 -> 2 are siblings (2 is tried when 1 fails), 3 hangs from 1.
  const std::string stage = Stage(kRects, "0", kLeaves);
  const HaarCascade cascade = Read(Cascade(Chain(stage, "<parent>-1</parent><next>-1</next>") +
                                           Chain(stage, "<parent>0</parent><next>2</next>") +
                                           Chain(stage, "<parent>0</parent><next>-1</next>") +
                                           Chain(stage, "<parent>1</parent><next>-1</next>")));
  ASSERT_TRUE(cascade.is_stage_tree);
  // Stages 1 and 2 both name 0 as parent; its child is the first of them, and 2 is reached through
  // the next link of 1.
  const int children[] = {1, 3, -1, -1};
  // Stage 2 has no next and climbs to 0, which has neither next nor parent, so a failure there
  // ends the search with -1.
  const int on_fail[] = {-1, 2, -1, 2};  // 3 climbs to 1, whose next is 2
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(cascade.stages[i].child, children[i]) << i;
    EXPECT_EQ(cascade.stages[i].on_fail, on_fail[i]) << i;
  }
}

}  // namespace
}  // namespace tavlix
