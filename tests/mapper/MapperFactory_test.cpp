#include "mapper/MapperFactory.h"

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/property_tree/ptree.hpp>

#include "core/base/IDMapper.h"
#include "core/series/RTTimeSeries.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/mapper_testing.h"
#include "support/scratch_dir.h"
#include "test_mappers.h"
#include "utils/EncryptRC4.h"

namespace tavlix::testing {
namespace {

const BoostPath kFixture = BoostPath(TAVLIX_TEST_DATA_DIR) / "mapper" / "graph.json";

MapperConfig Record(const std::string& json) { return MapperConfig(Json(json)); }

MapperFactory GraphOf(const std::vector<std::string>& records) {
  MapperFactory graph;
  for (const std::string& record : records) graph.AddMapperConfig(Record(record));
  return graph;
}

// The active vertices in run order: a feature as its name, a mapper as its type.
std::vector<std::string> RunOrder(const MapperFactory& graph) {
  std::vector<std::string> order;
  for (const unsigned v : graph.topological_order()) {
    const MapperFactoryVertex& vertex = graph.graph()[graph.active_graph()[v]];
    order.push_back(vertex.is_mapper ? vertex.config->type() : *vertex.name);
  }
  return order;
}

// Appends a frame holding "x" = `x` and runs the graph on it; returns the graph's result.
bool Frame(MapperFactory& graph, RTTimeSeries& series, int timestamp, float x) {
  series.Append(timestamp);
  series.AppendFeature("x", MatF(1, 1, x));
  return graph.ApplyLastElement(series);
}

class MapperFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMapperCounts(); }
};

// The fixture holds its records under one repeated key, and Split's two outputs under a repeated
// "output"; the enciphered copy must give the same graph.
TEST_F(MapperFactoryTest, JsonAndConfFilesBuildTheSameRunnableGraph) {
  ScratchDir dir;
  const BoostPath conf = dir / "graph.conf";
  WriteBytes(conf, EncryptRC4().Encrypt(ReadBytes(kFixture), MapperConfig::CipherKey()));

  for (const BoostPath& file : {kFixture, conf}) {
    SCOPED_TRACE(file.string());
    ResetMapperCounts();
    MapperFactory graph;
    graph.AddConfigFile(file);
    EXPECT_EQ(boost::num_vertices(graph.graph()), 15u);
    EXPECT_EQ(graph.ReturnAllInputs(), (SetS{"x", "y"}));
    EXPECT_EQ(graph.ReturnAllOutputs(),
              (SetS{"x1", "gated", "count", "plus", "minus", "minus_copy", "y10"}));

    graph.Activate({"count", "plus"});
    EXPECT_EQ(RunOrder(graph),
              (std::vector<std::string>{"x", "AddOffset", "x1", "Split", "minus", "plus", "Gate",
                                        "gated", "Counter", "count"}));
    // Only what the two outputs need is created: not the IDMapper reading the unrequested "minus",
    // nor the branch from "y".
    EXPECT_EQ(AddOffset::constructed, 1);
    EXPECT_EQ(Gate::constructed + Counter::constructed + Split::constructed, 3);
    EXPECT_FALSE(graph.graph()[10].mapper);
    EXPECT_FALSE(graph.graph()[12].mapper);
    EXPECT_EQ(graph.ReturnInputs(), SetS{"x"});
    EXPECT_EQ(graph.ReturnOutputs(), (SetS{"x1", "gated", "count", "plus", "minus"}));

    RTTimeSeries series(16);
    const bool results[] = {Frame(graph, series, 0, 0), Frame(graph, series, 100, 1),
                            Frame(graph, series, 200, 2)};
    EXPECT_FALSE(results[0]);  // the gate was closed: "gated" and "count" were skipped
    EXPECT_TRUE(results[1]);
    EXPECT_TRUE(results[2]);
    EXPECT_FALSE(series.FeatureExist("gated", 0));
    EXPECT_FALSE(series.FeatureExist("count", 0));
    EXPECT_EQ(series("minus", 0).at<float>(0), -1);
    EXPECT_EQ(series("count", 2).at<float>(0), 2);
    EXPECT_EQ(series("plus", 2).at<float>(0), 3);
    EXPECT_FALSE(series.FeatureExist("minus_copy", 2));
  }
}

TEST_F(MapperFactoryTest, ClonesKeepTheirOwnHistoryWhilePlainCopiesShareMappers) {
  MapperFactory graph;
  graph.AddConfigFile(kFixture);
  graph.Activate({"count"});
  MapperFactory clone = graph.CloneShared();
  MapperFactory copy(graph);

  const auto originals = graph.ReturnMappers();
  const auto cloned = clone.ReturnMappers();
  ASSERT_EQ(cloned.size(), originals.size());
  EXPECT_EQ(copy.ReturnMappers(), originals);
  for (std::size_t i = 0; i < originals.size(); ++i) EXPECT_NE(cloned[i], originals[i]) << i;

  // Interleaved runs on two faces: each Counter counts its own face's frames.
  RTTimeSeries a(16), b(16);
  std::vector<float> counts_a, counts_b;
  for (int frame = 0; frame < 3; ++frame) {
    Frame(graph, a, frame * 100, 5);
    counts_a.push_back(a("count", frame).at<float>(0));
    if (frame == 2) break;
    Frame(clone, b, frame * 100, 5);
    counts_b.push_back(b("count", frame).at<float>(0));
  }
  EXPECT_EQ(counts_a, (std::vector<float>{1, 2, 3}));
  EXPECT_EQ(counts_b, (std::vector<float>{1, 2}));

  // The plain copy runs the very same Counter, which the original's next frame sees.
  RTTimeSeries c(16);
  Frame(copy, c, 0, 5);
  Frame(graph, a, 300, 5);
  EXPECT_EQ(a("count", 3).at<float>(0), 2);  // reset by the copy's first frame, then counted on

  // A mapper that was never created is created afresh by the clone alone.
  clone.Activate({"minus_copy"});
  EXPECT_TRUE(clone.graph()[10].mapper);
  EXPECT_FALSE(graph.graph()[10].mapper);
}

TEST_F(MapperFactoryTest, FailedActivationKeepsThePreviousOne) {
  MapperFactory graph;
  graph.AddConfigFile(kFixture);
  graph.Activate({"count"});
  const auto active = graph.active_vertices();
  const auto order = graph.topological_order();
  graph.AddMapperConfig(Record(R"({"type": "NoSuchMapper", "params": {},
                                   "io": {"input": "x1", "output": "z"}})"));

  EXPECT_ERROR(graph.Activate({"plus", "z"}), RuntimeError, "Invalid mapper NoSuchMapper");
  EXPECT_EQ(graph.requested_outputs(), SetS{"count"});
  EXPECT_EQ(graph.active_vertices(), active);
  EXPECT_EQ(graph.topological_order(), order);
  EXPECT_TRUE(graph.graph()[7].mapper);  // Split, created before the failing vertex, stays
  RTTimeSeries series(16);
  EXPECT_TRUE(Frame(graph, series, 0, 5));
  EXPECT_EQ(series("count", 0).at<float>(0), 1);
  EXPECT_FALSE(series.FeatureExist("plus", 0));
}

TEST_F(MapperFactoryTest, ActivationSelectsWhatTheOutputsNeed) {
  MapperFactory graph;
  graph.AddConfigFile(kFixture);

  graph.Activate({"x"});  // a graph input alone
  EXPECT_EQ(graph.active_vertices(), std::set<unsigned>{1});
  EXPECT_EQ(graph.ReturnInputs(), SetS{"x"});
  EXPECT_TRUE(graph.ReturnMappers().empty());

  graph.Activate({"minus", "no such feature"});  // Split writes "plus" too; unknown names ignored
  EXPECT_EQ(graph.ReturnOutputs(), (SetS{"x1", "plus", "minus"}));
  EXPECT_EQ(graph.requested_outputs(), (SetS{"minus", "no such feature"}));

  graph.Activate({});
  EXPECT_EQ(boost::num_vertices(graph.active_graph()), 0u);
  RTTimeSeries series(16);
  series.Append(0);
  EXPECT_TRUE(graph.ApplyLastElement(series));
  EXPECT_TRUE(series.features().empty());

  MapperFactory empty;
  empty.Activate({"x"});
  EXPECT_TRUE(empty.active_vertices().empty());
}

TEST_F(MapperFactoryTest, ProducersRunFirstWhateverOrderTheyWereAddedIn) {
  MapperFactory graph = GraphOf({
      R"({"type": "Counter", "params": {}, "io": {"input": "x1", "output": "count"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "x", "output": "x1"}})",
  });
  EXPECT_EQ(graph.ReturnAllInputs(), SetS{"x"});  // "x1" got its producer
  graph.Activate({"count"});
  EXPECT_EQ(RunOrder(graph),
            (std::vector<std::string>{"x", "AddOffset", "x1", "Counter", "count"}));
  EXPECT_EQ(graph.ReturnMapperInputs(), (std::vector<SetS>{{"x"}, {"x1"}}));

  std::vector<std::shared_ptr<Mapper>> mappers;
  std::vector<SetS> names;
  EXPECT_EQ(graph.ReturnMappers(mappers, names), 2u);
  EXPECT_EQ(names, (std::vector<SetS>{{"x"}, {"x1"}}));  // "count" follows the last mapper
  EXPECT_NE(std::dynamic_pointer_cast<AddOffset>(mappers[0]), nullptr);
  EXPECT_EQ(graph.ReturnRTMappers().size(), 2u);
}

// Split's outputs are a new feature and then "old", which an earlier record consumes. The active
// subgraph lists a vertex's edges to features numbered below it before those above it, whatever
// the order of the record's outputs, so the consumer of "new" runs before that of "old".
TEST_F(MapperFactoryTest, IndependentMappersRunInTheOrderOfTheActiveSubgraph) {
  MapperFactory graph = GraphOf({
      R"({"type": "AddOffset", "params": {}, "io": {"input": "x", "output": "a"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "old", "output": "c1"}})",
      R"({"type": "Split", "params": {}, "io": {"input": "x", "output": "new", "output": "old"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "new", "output": "c2"}})",
  });
  graph.Activate({"c1", "c2"});
  EXPECT_EQ(RunOrder(graph), (std::vector<std::string>{"x", "Split", "new", "AddOffset", "c2",
                                                       "old", "AddOffset", "c1"}));
  EXPECT_EQ(graph.ReturnMapperInputs(), (std::vector<SetS>{{"x"}, {"new"}, {"old"}}));
}

TEST_F(MapperFactoryTest, AddingRecords) {
  const std::string first =
      R"({"type": "AddOffset", "params": {}, "io": {"input": "x", "output": "x1"}})";
  MapperFactory graph = GraphOf({first, first});
  EXPECT_EQ(boost::num_vertices(graph.graph()), 3u);  // the identical record changed nothing
  EXPECT_EQ(graph.Exists(Record(first)), 0u);
  EXPECT_EQ(graph.Exists("x1"), 2u);
  EXPECT_EQ(graph.Exists("x2"), std::nullopt);

  const char* const duplicates[] = {
      // A second producer of "x1".
      R"({"type": "AddOffset", "params": {"offset": "2"}, "io": {"input": "y", "output": "x1"}})",
      // A second output of the same name, and an output that is the record's own new input.
      R"({"type": "Split", "params": {}, "io": {"input": "x", "output": "s", "output": "s"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "w", "output": "w"}})",
  };
  const char* const names[] = {"x1", "s", "w"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_ERROR(graph.AddMapperConfig(Record(duplicates[i])), ConfigurationError,
                 std::string("Duplicate output encountered: ") + names[i]);
    EXPECT_EQ(boost::num_vertices(graph.graph()), 3u) << "left half added: " << duplicates[i];
  }
}

TEST_F(MapperFactoryTest, ACycleAnywhereFailsEveryActivation) {
  MapperFactory graph = GraphOf({
      R"({"type": "AddOffset", "params": {}, "io": {"input": "a", "output": "b"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "b", "output": "a"}})",
      R"({"type": "Counter", "params": {}, "io": {"input": "x", "output": "count"}})",
  });
  for (const SetS& outputs : {SetS{"count"}, SetS{}}) {
    EXPECT_ERROR(graph.Activate(outputs), RuntimeError,
                 "Circular reference detected while activating mappers: a to AddOffset [NOT "
                 "INITIALIZED]");
  }
  EXPECT_EQ(Counter::constructed, 0);
}

TEST_F(MapperFactoryTest, ParameterOverridesRewriteTheRecordsThatHoldTheKeyAsT) {
  MapperFactory graph = GraphOf({
      R"({"type": "AddOffset", "params": {"offset": "0.5"}, "io": {"input": "x", "output": "x1"}})",
      R"({"type": "Gate", "params": {"threshold": "2"}, "io": {"input": "x1", "output": "g"}})",
      // Never created, so its nested parameter is not refused.
      R"({"type": "AddOffset", "params": {"inner": {"offset": "1"}},
          "io": {"input": "y", "output": "y1"}})",
  });
  graph.Activate({"x1"});
  const auto offset_mapper = graph.graph()[0].mapper;

  EXPECT_EQ(graph.UpdateMapperParam<int>("offset", 3), 0u);  // "0.5" is not an int
  EXPECT_EQ(graph.graph()[0].mapper, offset_mapper);
  EXPECT_EQ(graph.UpdateMapperParam<int>("threshold", 4), 1u);
  EXPECT_EQ(graph.graph()[3].config->params().get<std::string>("threshold"), "4");
  EXPECT_FALSE(graph.graph()[3].mapper);  // not created, so not created by the override either
  EXPECT_EQ(graph.UpdateMapperParam<float>("threshold", 1.5f), 1u);  // "4" reads as a float
  EXPECT_EQ(graph.graph()[3].config->params().get<std::string>("threshold"), "1.5");
  // A dotted key is a path into nested parameters; the top-level "offset" below is another key.
  EXPECT_EQ(graph.UpdateMapperParam<int>("inner.offset", 7), 1u);
  EXPECT_EQ(graph.graph()[5].config->params().get<std::string>("inner.offset"), "7");

  EXPECT_EQ(graph.UpdateMapperParam<float>("offset", 2.5f), 1u);
  EXPECT_EQ(graph.graph()[0].config->params().get<std::string>("offset"), "2.5");
  ASSERT_NE(graph.graph()[0].mapper, offset_mapper);  // created anew from the changed record
  EXPECT_EQ(std::dynamic_pointer_cast<AddOffset>(graph.graph()[0].mapper)->offset(), 2.5f);
  EXPECT_EQ(graph.UpdateMapperParam<float>("no_such_key", 1.0f), 0u);

  RTTimeSeries series(16);
  Frame(graph, series, 0, 1);
  EXPECT_EQ(series("x1", 0).at<float>(0), 3.5f);  // the active subgraph runs the new mapper
}

TEST_F(MapperFactoryTest, AFailedOrBatchOnlyMapperStopsOnlyWhatDependsOnIt) {
  MapperFactory graph = GraphOf({
      R"({"type": "BatchOnly", "params": {}, "io": {"input": "x", "output": "b"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "b", "output": "b1"}})",
      R"({"type": "AddOffset", "params": {}, "io": {"input": "x", "output": "x1"}})",
      R"({"type": "Counter", "params": {}, "io": {"input": "absent", "output": "count"}})",
  });
  graph.Activate({"b1", "x1"});
  RTTimeSeries series(16);
  EXPECT_FALSE(Frame(graph, series, 0, 1));
  EXPECT_FALSE(series.FeatureExist("b", 0));
  EXPECT_FALSE(series.FeatureExist("b1", 0));
  EXPECT_EQ(series("x1", 0).at<float>(0), 2);
  EXPECT_ERROR(graph.ReturnRTMappers(), RuntimeError,
               "MapperFactory unable to yield RTMappers. 1 of 3 mappers are batch only "
               "(non-realtime).");

  // An input that no mapper produces counts as present: the Counter runs and reports the absence.
  graph.Activate({"x1", "count"});
  EXPECT_FALSE(Frame(graph, series, 100, 1));
  graph.Activate({"x1"});
  EXPECT_TRUE(Frame(graph, series, 200, 1));
}

TEST_F(MapperFactoryTest, AMapperErrorLeavesTheRun) {
  // IDMapper reads a sample that the frame does not hold.
  MapperFactory graph = GraphOf({
      R"({"type": "IDMapper", "params": {"processing": "false"},
          "io": {"input": "absent", "output": "copy"}})",
  });
  graph.Activate({"copy"});
  RTTimeSeries series(16);
  series.Append(0);
  const LogCapture log;
  EXPECT_THROW(graph.ApplyLastElement(series), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
