// The processing graph: mappers and the named features between them, built from configuration
// records, of which only the part that a set of requested outputs needs is created and run.
//
// The graph is bipartite: an edge runs from each input feature of a mapper to the mapper, and from
// the mapper to each of its outputs. A feature has at most one producer; a feature that no mapper
// produces is an input of the graph, handed in by the caller (the frames, the detector's box).
//
//   MapperFactory graph;
//   graph.AddConfigFile(dir / "linear.conf");   // every record of the file, in file order
//   graph.Activate({"smile", "attention"});     // create, load and order what they need
//   while (...) {
//     series.Append(timestamp); series.AppendFeature("gray_frames", frame);
//     graph.ApplyLastElement(series);           // false when some mapper had nothing to report
//   }
//   MapperFactory face_graph = graph.CloneShared();  // a private copy of every mapper
//
// Vertices are numbered in the order they are added. A mapper is created (and its model loaded)
// the first time an activation needs it and then stays with its vertex across activations.
//
// A graph is used by one thread at a time. A plain copy shares the mapper objects with the
// original, so the two must not run at once; distinct clones may.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/graph/adjacency_list.hpp>

#include "core/base/Mapper.h"
#include "core/base/MapperConfig.h"
#include "mapper/MapperLoading.h"
#include "utils/types.h"

namespace tavlix {

class RTTimeSeries;

struct MapperFactoryVertex {
  bool is_mapper = false;
  std::optional<std::string> name;     // the feature of a data vertex
  std::optional<MapperConfig> config;  // the record of a mapper vertex
  std::shared_ptr<Mapper> mapper;      // once the mapper vertex is initialised
};

class MapperFactory {
 public:
  // Out-edges and in-edges keep the order in which they were added.
  using Graph =
      boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS, MapperFactoryVertex>;
  // The active subgraph: its vertices carry their numbers in the whole graph, in increasing order.
  using ActiveGraph =
      boost::adjacency_list<boost::vecS, boost::vecS, boost::bidirectionalS, unsigned>;

  MapperFactory() = default;

  // Adds every record of a configuration file (MapperConfig::LoadMultiple), in file order.
  void AddConfigFile(const BoostPath& file);
  // Adds one mapper with its input and output features. A record equal to one already added
  // changes nothing. An output that already has a producer raises ConfigurationError "Duplicate
  // output encountered: <name>" and leaves the graph as it was; a feature used so far only as an
  // input gets this mapper as its producer.
  void AddMapperConfig(const MapperConfig& config);

  // The number of the mapper vertex with an equal record, or of the data vertex of that name.
  std::optional<unsigned> Exists(const MapperConfig& config) const;
  std::optional<unsigned> Exists(const std::string& name) const;
  // The number of the existing vertex, or of a new one without edges.
  unsigned Vertex(const MapperConfig& config);
  unsigned Vertex(const std::string& name);

  // Features that no mapper produces, in the whole graph and in the active subgraph.
  SetS ReturnAllInputs() const;
  SetS ReturnInputs() const;
  // Features that some mapper produces, in the whole graph and in the active subgraph.
  SetS ReturnAllOutputs() const;
  SetS ReturnOutputs() const;

  // Selects every vertex from which a requested output can be reached, together with all outputs
  // of the selected mappers (a mapper writes all of them); creates and loads the selected mappers
  // not created yet; orders the selection producers first. Names that no vertex carries are
  // ignored. A cycle anywhere in the graph raises RuntimeError "Circular reference detected while
  // activating mappers: <vertex> to <vertex>"; an unknown type or a missing model raises the errors
  // of LoadMapper. All or nothing: after an error the previous activation stays in force (the
  // mappers created before the error stay with their vertices).
  void Activate(const SetS& outputs);
  // Creates and loads the mapper of a mapper vertex that has none; nothing for other vertices.
  void InitializeVertex(unsigned vertex);

  // Overrides the parameter at the dotted `key` of "params", in vertex order, in every mapper
  // whose parameters hold it and read it as T (so an int override skips a value "0.5"). A mapper
  // already created is created and loaded anew from the changed record. Returns the number of
  // mappers changed. T is int or float.
  template <typename T>
  unsigned UpdateMapperParam(const std::string& key, T value);

  // Runs the active mappers, producers first, on the newest frame of `series`. A mapper whose input
  // was produced by a mapper that failed in this frame is skipped, and so is everything downstream
  // of it; an input that no mapper produces counts as present, and the mapper reading it tests its
  // presence itself. A batch-only mapper counts as failed. True when every mapper that ran
  // reported its outputs (and for a graph with nothing active). A mapper's error leaves the run.
  bool ApplyLastElement(RTTimeSeries& series);

  // The active mappers, producers first. names[i] holds the features that come between mappers
  // i - 1 and i in that order; the features after the last mapper are in no entry. Returns the
  // number of mappers.
  unsigned ReturnMappers(std::vector<std::shared_ptr<Mapper>>& mappers, std::vector<SetS>& names);
  std::vector<std::shared_ptr<Mapper>> ReturnMappers();
  // The same as real-time mappers. Any batch-only one raises RuntimeError "MapperFactory unable to
  // yield RTMappers. <k> of <n> mappers are batch only (non-realtime).".
  VecRTMapperPtr ReturnRTMappers();
  // For each active mapper, producers first, the names of its input features.
  std::vector<SetS> ReturnMapperInputs() const;

  // A copy whose every created mapper is that mapper's own CloneShared(): no mutable mapper object
  // is shared with this graph, so the clone runs on another thread with a history of its own.
  // Mappers not created yet are created afresh by the clone if it ever needs them. A mapper class
  // without CloneShared raises NotImplementedError.
  MapperFactory CloneShared() const;

  // How a vertex reads in messages: a feature as its name, a mapper as "<type> [<address of its
  // object>]", or "<type> [NOT INITIALIZED]".
  std::string VertexText(unsigned vertex) const;

  const Graph& graph() const { return graph_; }
  const ActiveGraph& active_graph() const { return active_graph_; }
  // Numbers in the whole graph.
  const std::set<unsigned>& active_vertices() const { return active_vertices_; }
  // Numbers in the active subgraph, producers first.
  const std::deque<unsigned>& topological_order() const { return topological_order_; }
  const SetS& requested_outputs() const { return requested_outputs_; }

 private:
  std::set<unsigned> ActiveSetFor(const SetS& outputs) const;
  ActiveGraph InducedSubgraph(const std::set<unsigned>& active) const;
  unsigned AddVertex(const MapperFactoryVertex& vertex);
  const MapperFactoryVertex& ActiveVertex(unsigned local) const {
    return graph_[active_graph_[local]];
  }

  std::set<unsigned> active_vertices_;
  std::deque<unsigned> topological_order_;
  SetS requested_outputs_;
  Graph graph_;
  ActiveGraph active_graph_;
  std::map<std::string, unsigned> data_vertices_;  // feature name -> vertex
};

extern template unsigned MapperFactory::UpdateMapperParam<int>(const std::string&, int);
extern template unsigned MapperFactory::UpdateMapperParam<float>(const std::string&, float);

}  // namespace tavlix
