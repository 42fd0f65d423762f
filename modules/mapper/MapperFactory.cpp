#include "mapper/MapperFactory.h"

#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/graph/depth_first_search.hpp>
#include <boost/graph/properties.hpp>
#include <boost/graph/topological_sort.hpp>
#include <boost/property_map/property_map.hpp>

#include "core/series/RTTimeSeries.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

using Graph = MapperFactory::Graph;
using GraphVertex = boost::graph_traits<Graph>::vertex_descriptor;
using GraphEdge = boost::graph_traits<Graph>::edge_descriptor;

// Marks what a set of requested outputs needs, during a depth-first search of the whole graph.
// When a vertex finishes and is itself requested, or leads to a vertex already marked, the search
// path from it back to the first marked vertex is marked, with every output of each mapper on the
// way. Copied by the search, so it keeps its state behind pointers.
class ActivationVisitor : public boost::default_dfs_visitor {
 public:
  ActivationVisitor(const MapperFactory& factory, const SetS& outputs,
                    std::vector<GraphVertex>& path, std::set<unsigned>& active)
      : factory_(&factory), outputs_(&outputs), path_(&path), active_(&active) {}

  void discover_vertex(GraphVertex u, const Graph& /*graph*/) { path_->push_back(u); }

  void back_edge(GraphEdge e, const Graph& graph) {
    TAVLIX_THROW(RuntimeError, "Circular reference detected while activating mappers: ",
                 factory_->VertexText(boost::source(e, graph)), " to ",
                 factory_->VertexText(boost::target(e, graph)));
  }

  void finish_vertex(GraphVertex u, const Graph& graph) {
    bool needed = !graph[u].is_mapper && outputs_->count(*graph[u].name) > 0;
    for (auto [e, end] = boost::out_edges(u, graph); e != end && !needed; ++e) {
      needed = active_->count(boost::target(*e, graph)) > 0;
    }
    if (needed) MarkPath(graph);
    path_->pop_back();
  }

 private:
  void MarkPath(const Graph& graph) {
    for (auto v = path_->rbegin(); v != path_->rend() && active_->count(*v) == 0; ++v) {
      active_->insert(*v);
      if (!graph[*v].is_mapper) continue;
      for (auto [e, end] = boost::out_edges(*v, graph); e != end; ++e) {
        active_->insert(boost::target(*e, graph));
      }
    }
  }

  const MapperFactory* factory_;
  const SetS* outputs_;
  std::vector<GraphVertex>* path_;
  std::set<unsigned>* active_;
};

}  // namespace

void MapperFactory::AddConfigFile(const BoostPath& file) {
  for (const MapperConfig& config : MapperConfig::LoadMultiple(file, false)) {
    AddMapperConfig(config);
  }
}

void MapperFactory::AddMapperConfig(const MapperConfig& config) {
  if (Exists(config)) return;
  const VecS inputs = config.ReturnAllInputs();
  const VecS outputs = config.ReturnAllOutputs();
  const SetS graph_inputs = ReturnAllInputs();

  // Every output is checked before anything is added, against the features that will exist when
  // its edge is added: those of the graph, this record's inputs and its earlier outputs.
  SetS names(inputs.begin(), inputs.end());
  for (const std::string& output : outputs) {
    if ((Exists(output) || names.count(output) > 0) && graph_inputs.count(output) == 0) {
      TAVLIX_THROW(ConfigurationError, "Duplicate output encountered: ", output);
    }
    names.insert(output);
  }

  const unsigned mapper = AddVertex({true, std::nullopt, config, nullptr});
  for (const std::string& input : inputs) boost::add_edge(Vertex(input), mapper, graph_);
  for (const std::string& output : outputs) boost::add_edge(mapper, Vertex(output), graph_);
}

std::optional<unsigned> MapperFactory::Exists(const MapperConfig& config) const {
  for (auto [v, end] = boost::vertices(graph_); v != end; ++v) {
    const MapperFactoryVertex& vertex = graph_[*v];
    if (vertex.is_mapper && *vertex.config == config) return static_cast<unsigned>(*v);
  }
  return std::nullopt;
}

std::optional<unsigned> MapperFactory::Exists(const std::string& name) const {
  const auto found = data_vertices_.find(name);
  if (found == data_vertices_.end()) return std::nullopt;
  return found->second;
}

unsigned MapperFactory::Vertex(const MapperConfig& config) {
  if (const auto existing = Exists(config)) return *existing;
  return AddVertex({true, std::nullopt, config, nullptr});
}

unsigned MapperFactory::Vertex(const std::string& name) {
  if (const auto existing = Exists(name)) return *existing;
  const unsigned vertex = AddVertex({false, name, std::nullopt, nullptr});
  data_vertices_.emplace(name, vertex);
  return vertex;
}

unsigned MapperFactory::AddVertex(const MapperFactoryVertex& vertex) {
  // Added bare and then given its properties: adding with the properties makes GCC's sanitizer
  // builds warn, wrongly, of an uninitialised value inside the graph library.
  const auto added = boost::add_vertex(graph_);
  graph_[added] = vertex;
  return static_cast<unsigned>(added);
}

SetS MapperFactory::ReturnAllInputs() const {
  SetS names;
  for (auto [v, end] = boost::vertices(graph_); v != end; ++v) {
    if (!graph_[*v].is_mapper && boost::in_degree(*v, graph_) == 0) names.insert(*graph_[*v].name);
  }
  return names;
}

SetS MapperFactory::ReturnAllOutputs() const {
  SetS names;
  for (auto [v, end] = boost::vertices(graph_); v != end; ++v) {
    if (!graph_[*v].is_mapper && boost::in_degree(*v, graph_) > 0) names.insert(*graph_[*v].name);
  }
  return names;
}

SetS MapperFactory::ReturnInputs() const {
  SetS names;
  for (auto [v, end] = boost::vertices(active_graph_); v != end; ++v) {
    const MapperFactoryVertex& vertex = ActiveVertex(*v);
    if (!vertex.is_mapper && boost::in_degree(*v, active_graph_) == 0) names.insert(*vertex.name);
  }
  return names;
}

SetS MapperFactory::ReturnOutputs() const {
  SetS names;
  for (auto [v, end] = boost::vertices(active_graph_); v != end; ++v) {
    const MapperFactoryVertex& vertex = ActiveVertex(*v);
    if (!vertex.is_mapper && boost::in_degree(*v, active_graph_) > 0) names.insert(*vertex.name);
  }
  return names;
}

void MapperFactory::Activate(const SetS& outputs) {
  std::set<unsigned> active = ActiveSetFor(outputs);
  for (const unsigned vertex : active) InitializeVertex(vertex);
  ActiveGraph subgraph = InducedSubgraph(active);
  std::deque<unsigned> order;
  try {
    std::vector<boost::default_color_type> colors(boost::num_vertices(subgraph));
    boost::topological_sort(subgraph, std::front_inserter(order),
                            boost::color_map(boost::make_iterator_property_map(
                                colors.begin(), boost::get(boost::vertex_index, subgraph))));
  } catch (const boost::not_a_dag&) {
    TAVLIX_THROW(ConfigurationError, "Circular reference detected in activated mappers.");
  }
  requested_outputs_ = outputs;
  active_vertices_ = std::move(active);
  active_graph_.swap(subgraph);
  topological_order_ = std::move(order);
}

std::set<unsigned> MapperFactory::ActiveSetFor(const SetS& outputs) const {
  std::set<unsigned> active;
  if (boost::num_vertices(graph_) == 0) return active;
  std::vector<GraphVertex> path;
  // Roots in increasing vertex number from vertex 0, out-edges in the order they were added.
  std::vector<boost::default_color_type> colors(boost::num_vertices(graph_));
  boost::depth_first_search(graph_,
                            boost::visitor(ActivationVisitor(*this, outputs, path, active))
                                .color_map(boost::make_iterator_property_map(
                                    colors.begin(), boost::get(boost::vertex_index, graph_))));
  return active;
}

// Vertices enter in increasing number, and an edge enters with the later of its two ends, so a
// vertex's out-edges list first those to vertices numbered below it, in the order they were
// added, then those to vertices above it, in increasing number. This fixes the run order of
// mappers that do not depend on each other. There are no loops: every edge joins a feature and a
// mapper.
MapperFactory::ActiveGraph MapperFactory::InducedSubgraph(const std::set<unsigned>& active) const {
  ActiveGraph subgraph;
  std::map<unsigned, unsigned> local;  // number in the whole graph -> number in the subgraph
  for (const unsigned u : active) {
    const auto lu = static_cast<unsigned>(boost::add_vertex(subgraph));
    subgraph[lu] = u;
    local.emplace(u, lu);
    for (auto [e, end] = boost::out_edges(u, graph_); e != end; ++e) {
      const auto found = local.find(static_cast<unsigned>(boost::target(*e, graph_)));
      if (found != local.end()) boost::add_edge(lu, found->second, subgraph);
    }
    for (auto [e, end] = boost::in_edges(u, graph_); e != end; ++e) {
      const auto found = local.find(static_cast<unsigned>(boost::source(*e, graph_)));
      if (found != local.end()) boost::add_edge(found->second, lu, subgraph);
    }
  }
  return subgraph;
}

void MapperFactory::InitializeVertex(unsigned vertex) {
  if (vertex >= boost::num_vertices(graph_)) {
    TAVLIX_THROW(RuntimeError, "No vertex ", vertex, " in a graph of ", boost::num_vertices(graph_),
                 " vertices.");
  }
  MapperFactoryVertex& properties = graph_[vertex];
  if (properties.is_mapper && !properties.mapper)
    properties.mapper = LoadMapper(*properties.config);
}

template <typename T>
unsigned MapperFactory::UpdateMapperParam(const std::string& key, T value) {
  unsigned changed = 0;
  for (auto [v, end] = boost::vertices(graph_); v != end; ++v) {
    MapperFactoryVertex& vertex = graph_[*v];
    if (!vertex.is_mapper) continue;
    const auto params = vertex.config->node().get_child_optional(MapperConfig::KEY_PARAMS);
    if (!params || !params->get_optional<T>(key)) continue;
    PTree tree = vertex.config->ReturnFullTree();
    std::string path = MapperConfig::KEY_PARAMS;
    path.append(1, '.').append(key);
    tree.put(path, value);
    const MapperConfig updated(tree);
    // The new mapper is made before the record changes, so that a failure leaves both as they were.
    if (vertex.mapper) vertex.mapper = LoadMapper(updated);
    vertex.config = updated;
    ++changed;
  }
  return changed;
}

template unsigned MapperFactory::UpdateMapperParam<int>(const std::string&, int);
template unsigned MapperFactory::UpdateMapperParam<float>(const std::string&, float);

bool MapperFactory::ApplyLastElement(RTTimeSeries& series) {
  const auto size = boost::num_vertices(active_graph_);
  if (size == 0) return true;
  std::vector<bool> available(size, true);
  bool result = true;
  for (const unsigned v : topological_order_) {
    const MapperFactoryVertex& vertex = ActiveVertex(v);
    if (!vertex.is_mapper) continue;
    bool inputs_available = true;
    for (auto [e, end] = boost::in_edges(v, active_graph_); e != end && inputs_available; ++e) {
      inputs_available = available[boost::source(*e, active_graph_)];
    }
    bool produced = false;
    if (inputs_available) {
      // A batch-only mapper cannot run on a frame: it counts as one that had nothing to report.
      auto* mapper = dynamic_cast<RTMapper*>(vertex.mapper.get());
      produced = mapper != nullptr && mapper->ApplyLastElement(series);
      if (!produced) result = false;
    }
    if (!produced) {
      available[v] = false;
      for (auto [e, end] = boost::out_edges(v, active_graph_); e != end; ++e) {
        available[boost::target(*e, active_graph_)] = false;
      }
    }
  }
  return result;
}

unsigned MapperFactory::ReturnMappers(std::vector<std::shared_ptr<Mapper>>& mappers,
                                      std::vector<SetS>& names) {
  mappers.clear();
  names.clear();
  SetS features;
  for (const unsigned v : topological_order_) {
    const unsigned vertex = active_graph_[v];
    if (!graph_[vertex].is_mapper) {
      features.insert(*graph_[vertex].name);
      continue;
    }
    InitializeVertex(vertex);
    mappers.push_back(graph_[vertex].mapper);
    names.push_back(std::move(features));
    features.clear();
  }
  return static_cast<unsigned>(mappers.size());
}

std::vector<std::shared_ptr<Mapper>> MapperFactory::ReturnMappers() {
  std::vector<std::shared_ptr<Mapper>> mappers;
  std::vector<SetS> names;
  ReturnMappers(mappers, names);
  return mappers;
}

VecRTMapperPtr MapperFactory::ReturnRTMappers() {
  const std::vector<std::shared_ptr<Mapper>> mappers = ReturnMappers();
  VecRTMapperPtr rt_mappers;
  size_t batch_only = 0;
  for (const std::shared_ptr<Mapper>& mapper : mappers) {
    rt_mappers.push_back(std::dynamic_pointer_cast<RTMapper>(mapper));
    if (!rt_mappers.back()) ++batch_only;
  }
  if (batch_only > 0) {
    TAVLIX_THROW(RuntimeError, "MapperFactory unable to yield RTMappers. ", batch_only, " of ",
                 mappers.size(), " mappers are batch only (non-realtime).");
  }
  return rt_mappers;
}

std::vector<SetS> MapperFactory::ReturnMapperInputs() const {
  std::vector<SetS> inputs;
  for (const unsigned v : topological_order_) {
    if (!ActiveVertex(v).is_mapper) continue;
    SetS names;
    for (auto [e, end] = boost::in_edges(v, active_graph_); e != end; ++e) {
      names.insert(*ActiveVertex(static_cast<unsigned>(boost::source(*e, active_graph_))).name);
    }
    inputs.push_back(std::move(names));
  }
  return inputs;
}

MapperFactory MapperFactory::CloneShared() const {
  MapperFactory clone(*this);
  for (auto [v, end] = boost::vertices(clone.graph_); v != end; ++v) {
    std::shared_ptr<Mapper>& mapper = clone.graph_[*v].mapper;
    if (mapper) mapper = mapper->CloneShared();
  }
  return clone;
}

std::string MapperFactory::VertexText(unsigned vertex) const {
  const MapperFactoryVertex& properties = graph_[vertex];
  if (!properties.is_mapper) return *properties.name;
  std::ostringstream text;
  text << properties.config->node().get<std::string>(MapperConfig::KEY_TYPE, "") << " [";
  if (properties.mapper) {
    text << static_cast<const void*>(properties.mapper.get());
  } else {
    text << "NOT INITIALIZED";
  }
  text << "]";
  return text.str();
}

}  // namespace tavlix
