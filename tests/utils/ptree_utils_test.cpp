/*
 * Pins down how the property tree helpers treat repeated keys, nested nodes and malformed text.
 * Most cases parse a small JSON literal into a tree, pass it to one helper and compare the result
 * with a literal, so the order of results counts as well as their content. The error cases fix the
 * exception type too, which tells text that fails to convert from a path that is absent.
 */
#include "utils/ptree_utils.h"

#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>

#include "support/json.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

using testing::Json;

TEST(HasNoExtraKeys, ListsEveryUnexpectedOccurrence) {
  const PTree tree = Json(R"({"a": 1, "b": 2, "B": 3, "b": 4})");
  // Keys are compared with their case, and a repeated key is reported once per occurrence in
  // document order: "b" comes back twice, around "B".
  EXPECT_EQ(HasNoExtraKeys(tree, {"a"}), (VecS{"b", "B", "b"}));
  EXPECT_TRUE(HasNoExtraKeys(tree, {"a", "b", "B"}).empty());
  EXPECT_TRUE(HasNoExtraKeys(PTree(), {}).empty());
}

TEST(RejectUnexpectedKeys, NamesTheClassAndTheKeys) {
  const PTree tree = Json(R"({"window": 1, "size": 2, "speed": 3})");
  EXPECT_NO_THROW(RejectUnexpectedKeys(tree, {"window", "size", "speed"}, "Average1D"));
  try {
    RejectUnexpectedKeys(tree, {"window"}, "Average1D");
    FAIL() << "no exception";
  } catch (const ConfigurationError& error) {
    const std::string what = error.what();
    // Only the first line of the message is compared; anything after a line break is free to
    // change.
    EXPECT_EQ(what.substr(0, what.find('\n')),
              "Unexpected key(s) found in Average1D initialization: size,speed");
  }
}

TEST(IdenticalKeys, CollectTextsValuesAndSubtrees) {
  const PTree tree = Json(R"({"w": "0.5", "x": "9", "w": "-1", "w": {"deep": "z"}})");
  // The third "w" is an object, whose node has no text of its own, so it yields "" instead of
  // being skipped.
  EXPECT_EQ(StringsFromIdenticalKey(tree, "w"), (VecS{"0.5", "-1", ""}));
  EXPECT_EQ(ValuesFromIdenticalKey<float>(Json(R"({"w": "0.5", "w": "-1e2"})"), "w"),
            (VecF{0.5f, -100.0f}));
  // That same "" is not a number, so one subtree among the values makes the whole call throw.
  EXPECT_THROW(ValuesFromIdenticalKey<float>(tree, "w"), boost::bad_lexical_cast);
  EXPECT_THROW(ValuesFromIdenticalKey<float>(Json(R"({"w": "1 "})"), "w"), boost::bad_lexical_cast);
  const VecPTree children = AllChilds(tree, "w");
  // Fatal on purpose: the next line indexes the third child.
  ASSERT_EQ(children.size(), 3u);
  EXPECT_EQ(children[2].get<std::string>("deep"), "z");
  EXPECT_TRUE(AllChilds(tree, "none").empty());
}

TEST(ReturnLeaves, StopsAtTheFirstTextOnEveryBranch) {
  EXPECT_EQ(ReturnLeaves(Json(R"({"output": "x"})").get_child("output")), (VecS{"x"}));
  const PTree output = Json(R"({"left": "l", "right": "r", "more": {"a": "l", "b": {"c": "d"}}})");
  EXPECT_EQ(ReturnLeaves(output), (VecS{"l", "r", "l", "d"}));
  // Built by hand because a JSON value is either text or an object, never both. The node's own
  // text comes first, then its child's.
  PTree with_text("self");
  with_text.add_child("child", PTree("kid"));
  EXPECT_EQ(ReturnLeaves(with_text), (VecS{"self", "kid"}));
  EXPECT_TRUE(ReturnLeaves(PTree()).empty());
}

TEST(ReplaceLeaves, ReplacesMatchingTextsAtAnyDepth) {
  PTree tree = Json(R"({"a": "old", "b": {"c": "old", "d": "keep"}})");
  // The replacement is a subtree, so a match adds a level to the path: "a" becomes "a.new".
  const PTree replacement = Json(R"({"new": "1"})");
  ReplaceLeaves(tree, "old", replacement);
  EXPECT_EQ(tree.get<std::string>("a.new"), "1");
  EXPECT_EQ(tree.get<std::string>("b.c.new"), "1");
  EXPECT_EQ(tree.get<std::string>("b.d"), "keep");
}

TEST(PrintPTreeRecursive, WritesOneLinePerNodeWithItsPath) {
  std::ostringstream out;
  PrintPTreeRecursive(Json(R"({"a": "1", "b": {"c": "2"}})"), "", out);
  EXPECT_EQ(out.str(), "self: \n.a: 1\n.b: \n.b.c: 2\n");
}

TEST(VectorFromValueArray, ReadsTheArrayAtAPath) {
  const PTree tree = Json(R"({"t": [1, 2.5], "n": {"m": ["-3"]}, "plain": 4, "bad": ["x"]})");
  EXPECT_EQ(VectorFromValueArray<float>(tree, "t"), (VecF{1.0f, 2.5f}));
  EXPECT_EQ(VectorFromValueArray<float>(tree, "n.m"), (VecF{-3.0f}));
  // A plain value exists but has no children, hence an empty vector; an absent path throws.
  EXPECT_TRUE(VectorFromValueArray<float>(tree, "plain").empty());
  EXPECT_THROW(VectorFromValueArray<float>(tree, "missing"), boost::property_tree::ptree_bad_path);
  EXPECT_THROW(VectorFromValueArray<float>(tree, "bad"), boost::property_tree::ptree_bad_data);
}

TEST(StringToVec, SplitsSkippingEmptyPieces) {
  EXPECT_EQ(StringToVec<int>("1,2,,3,", ','), (VecI{1, 2, 3}));
  EXPECT_EQ(StringToVec<float>(" 0.5  1 ", ' '), (VecF{0.5f, 1.0f}));
  EXPECT_TRUE(StringToVec<int>("", ',').empty());
  // Pieces are not trimmed: the second one is " 2", which the cast rejects.
  EXPECT_THROW(StringToVec<int>("1, 2", ','), boost::bad_lexical_cast);
}

TEST(VecITranslator, ReadsAndWritesCommaLists) {
  PTree tree = Json(R"({"ids": "1,2,,3", "blank": "1, 2", "empty": "", "one": "7"})");
  EXPECT_EQ(tree.get<VecI>("ids"), (VecI{1, 2, 3}));
  EXPECT_EQ(tree.get<VecI>("one"), (VecI{7}));
  EXPECT_THROW(tree.get<VecI>("blank"), boost::bad_lexical_cast);
  // Unlike a bad piece, whose cast error passes through, an empty text counts as no value at all.
  EXPECT_THROW(tree.get<VecI>("empty"), boost::property_tree::ptree_bad_data);

  // Two or more numbers are written with a trailing comma, a single one without.
  const std::pair<VecI, const char*> written[] = {
      {{1, 2, 3}, "1,2,3,"}, {{-4}, "-4"}, {{}, ""}, {{0, 10}, "0,10,"}};
  for (const auto& [list, text] : written) {
    tree.put("out", list);
    EXPECT_EQ(tree.get<std::string>("out"), text);
    // An empty list is written as "", which cannot be read back, as shown above.
    if (!list.empty()) {
      EXPECT_EQ(tree.get<VecI>("out"), list) << text;
    }
  }
}

}  // namespace
}  // namespace tavlix
