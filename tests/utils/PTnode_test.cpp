/*
 * Checks a property-tree builder: a call with key and value appends a child and can be chained,
 * and a call with a key alone returns a cursor to that child. Cursors share one tree, so a write
 * through one shows in the others until Copy() detaches a tree.
 */
#include "utils/PTnode.h"

#include <gtest/gtest.h>

namespace tavlix {
namespace {

// Lists the direct children in stored order, so repeated keys stay visible; a node without data of
// its own shows as "io=".
VecS Keys(const PTree& tree) {
  VecS keys;
  for (const auto& child : tree) keys.push_back(child.first + "=" + child.second.data());
  return keys;
}

TEST(PTnode, BuildsRepeatedKeysThroughSharedCursors) {
  PTnode record;
  record("type", "Average1D");
  PTnode io = record("io");
  io("input", "gray_frames")("input", "bounding box")("output", 3);
  record("io.output", "second");  // a dotted key appends below the existing node
  EXPECT_EQ(Keys(record.node()), (VecS{"type=Average1D", "io="}));
  EXPECT_EQ(Keys(record.node().get_child("io")),
            (VecS{"input=gray_frames", "input=bounding box", "output=3", "output=second"}));
  EXPECT_EQ(io.path(), "io");
  EXPECT_EQ(io.tree(), record.tree());

  PTnode deep = record("params")("window");  // created with the node on the way
  EXPECT_EQ(deep.path(), "params.window");
  deep("size", 5);
  EXPECT_EQ(record.node().get<int>("params.window.size"), 5);
  EXPECT_EQ(record("io").node().size(), 4u);  // an existing node is reused
}

TEST(PTnode, CopiesAreDeepOnlyWhenAskedFor) {
  PTree params;
  params.put("a", "1");
  PTnode original(params);
  params.put("a", "changed");
  EXPECT_EQ(original.node().get<std::string>("a"), "1");

  PTnode shared = original;
  // The call creates "sub" in the shared tree before the copy is taken, so the copy has that node
  // but not "b", which is added later.
  PTnode copy = original("sub").Copy();
  shared("b", "2");
  copy("c", "3");
  EXPECT_EQ(copy.path(), "sub");
  EXPECT_EQ(original.node().count("b"), 1u);
  EXPECT_EQ(original.node().get_child("sub").count("c"), 0u);
  EXPECT_EQ(copy.tree()->count("b"), 0u);

  PTree subtree;
  subtree.put("x", "y");
  original("t", subtree)("t", subtree);
  EXPECT_EQ(original.node().count("t"), 2u);
}

TEST(PTnode, WritesPathsThroughTheirStreamConversion) {
  const PTnode node("model_path", BoostPath("/data/my models/a&b \"v1\".bin"));
  // Boost writes a path in quotes and puts & before each inner & or quote, which lets the blanks
  // survive reading back.
  EXPECT_EQ(node.node().get<std::string>("model_path"), "\"/data/my models/a&&b &\"v1&\".bin\"");
  EXPECT_EQ(node.node().get<BoostPath>("model_path"), BoostPath("/data/my models/a&b \"v1\".bin"));
}

}  // namespace
}  // namespace tavlix
