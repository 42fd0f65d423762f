#include "sdk/FacePipeline.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "engine_fixture.h"
#include "support/json.h"
#include "support/log_capture.h"

namespace tavlix::testing {
namespace {

const std::string kTracker = R"({"type": "PatchTracker", "params": {},
  "io": {"input": "gray_frames", "input": "bounding box",
         "output": "pt_tavlix_tracker", "output": "bbox", "output": "confidence"}})";

// The tracker alone, or followed by a ThrowAt on its box.
MapperFactory TrackerGraph(const std::string& throw_kind = "") {
  MapperFactory graph;
  graph.AddMapperConfig(MapperConfig(Json(kTracker)));
  SetS outputs{"pt_tavlix_tracker"};
  if (!throw_kind.empty()) {
    graph.AddMapperConfig(
        MapperConfig(Json(R"({"type": "ThrowAt", "params": {"kind": ")" + throw_kind +
                          R"("}, "io": {"input": "bbox", "output": "after"}})")));
    outputs.insert("after");
  }
  graph.Activate(outputs);
  return graph;
}

FacePipeline::Inputs FrameWithPatch(const MatF& detection) {
  FacePipeline::Inputs inputs{{"gray_frames", DrawFrame({{{10, 10, 40, 40}, 200}})}};
  if (!detection.empty()) inputs["bounding box"] = detection;
  return inputs;
}

MatF Row(const VecF& values) { return MatF(values, true).reshape(1, 1).clone(); }

VecF BoxOf(const FacePipeline& pipeline) {
  const MatF row = pipeline.box();
  return VecF(row.begin(), row.end());
}

// The box is the detection until the graph revises it: when the tracker loses the face it stays.
TEST(FacePipeline, BoxIsTheDetectionUntilTheTrackerRevisesIt) {
  const MapperFactory prototype = TrackerGraph();
  struct Case {
    VecF detection;
    bool result;
    VecF box;
  } const cases[] = {
      {{5, 5, 55, 55}, true, {10, 10, 50, 50}},             // over the patch: its extent
      {{200, 100, 250, 150}, false, {200, 100, 250, 150}},  // over dark pixels: lost
  };
  for (const Case& c : cases) {
    FacePipeline face(3, prototype, true);
    EXPECT_EQ(face.PushFrame(100, FrameWithPatch(Row(c.detection))), c.result);
    EXPECT_EQ(face.last_result(), c.result);
    EXPECT_EQ(face.last_timestamp(), 100);
    EXPECT_EQ(BoxOf(face), c.box);
  }
}

// The engine clones the graph for a face and shares it with the detector's pipeline, which gets
// the images alone and so keeps a zero box.
TEST(FacePipeline, FacesCloneTheGraphAndTheDetectorSharesIt) {
  const MapperFactory prototype = TrackerGraph();
  const auto mapper = [](const MapperFactory& graph) -> Mapper* {
    for (auto [v, end] = boost::vertices(graph.graph()); v != end; ++v) {
      if (graph.graph()[*v].mapper) return graph.graph()[*v].mapper.get();
    }
    return nullptr;
  };
  ASSERT_NE(mapper(prototype), nullptr);
  EXPECT_NE(mapper(FacePipeline(0, prototype, true).graph()), mapper(prototype));

  FacePipeline detector(-1, prototype, false);
  EXPECT_EQ(detector.id(), -1);
  EXPECT_EQ(mapper(detector.graph()), mapper(prototype));
  detector.PushFrame(100, FrameWithPatch(MatF()));
  EXPECT_EQ(BoxOf(detector), (VecF{0, 0, 0, 0}));
}

// A task that raises, whatever it raises, ends its frame with a false result and releases the
// caller; a foreign error is logged, as ours are where they are raised.
TEST(FacePipeline, TaskThatRaisesStillReleasesTheCaller) {
  boost::asio::io_context pool;
  auto work = boost::asio::make_work_guard(pool);
  std::thread worker([&pool] { pool.run(); });

  for (const std::string kind : {"ours", "opencv", "std", "other"}) {
    SCOPED_TRACE(kind);
    const MapperFactory prototype = TrackerGraph(kind);
    FacePipeline face(0, prototype, true);
    LogCapture log;
    const FacePipeline::Inputs inputs = FrameWithPatch(Row({5, 5, 55, 55}));
    boost::asio::post(pool, [&face, inputs] { face.RunTask(100, inputs); });
    face.WaitForFrame(100);
    EXPECT_FALSE(face.last_result());
    EXPECT_EQ(face.last_timestamp(), 100);
    // The tracker ran before the error: the series keeps what it wrote.
    EXPECT_TRUE(face.HoldsAtNewest("pt_tavlix_tracker"));
    EXPECT_FALSE(log.messages().empty());
    // A timestamp already reached does not wait.
    face.WaitForFrame(50);
    face.WaitForFrame(100);
  }
  work.reset();
  worker.join();
}

}  // namespace
}  // namespace tavlix::testing
