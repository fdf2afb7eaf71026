/*
 * Dispatches calls from the page to the cluster service. A fixed table gives each method its name,
 * its number of string parameters and a call adapter. Methods lists the services and method names
 * for the page, and Dispatch finds the table entry, checks that the arguments are a JSON array of
 * that length holding strings or nulls, and returns the method's string as a successful reply.
 * Each failure comes back as a refusal with a message naming the method.
 */
#include "backend/services/bridge_dispatcher.h"

#include <array>
#include <boost/json.hpp>

#include "backend/services/cluster_service.h"

namespace tavrin::services {
namespace {

using Args = std::vector<std::string>;

struct MethodEntry {
  std::string_view name;
  std::size_t arity;
  // Each adapter takes exactly arity elements of Args; Dispatch checks that count before calling
  // it.
  std::string (*call)(const clusterService&, const Args&);
};

// The page's table of clusterService methods: name, number of string parameters, call.
const std::array<MethodEntry, 16> kClusterMethods{{
    {"GetClusters", 0, [](const clusterService& s, const Args&) { return s.GetClusters(); }},
    {"GetNamespaces", 1, [](const clusterService& s, const Args& a) { return s.GetNamespaces(a[0]); }},
    {"GetPods", 2, [](const clusterService& s, const Args& a) { return s.GetPods(a[0], a[1]); }},
    {"GetDeployments", 2, [](const clusterService& s, const Args& a) { return s.GetDeployments(a[0], a[1]); }},
    {"GetStatefulSets", 2, [](const clusterService& s, const Args& a) { return s.GetStatefulSets(a[0], a[1]); }},
    {"GetConfigMaps", 2, [](const clusterService& s, const Args& a) { return s.GetConfigMaps(a[0], a[1]); }},
    {"GetIngresses", 2, [](const clusterService& s, const Args& a) { return s.GetIngresses(a[0], a[1]); }},
    {"DescribePod", 3, [](const clusterService& s, const Args& a) { return s.DescribePod(a[0], a[1], a[2]); }},
    {"DescribeDeployment", 3,
     [](const clusterService& s, const Args& a) { return s.DescribeDeployment(a[0], a[1], a[2]); }},
    {"DescribeStatefulSet", 3,
     [](const clusterService& s, const Args& a) { return s.DescribeStatefulSet(a[0], a[1], a[2]); }},
    {"DescribeConfigMap", 3,
     [](const clusterService& s, const Args& a) { return s.DescribeConfigMap(a[0], a[1], a[2]); }},
    {"DescribeIngress", 3, [](const clusterService& s, const Args& a) { return s.DescribeIngress(a[0], a[1], a[2]); }},
    {"DeletePod", 3, [](const clusterService& s, const Args& a) { return s.DeletePod(a[0], a[1], a[2]); }},
    {"DeleteIngress", 3, [](const clusterService& s, const Args& a) { return s.DeleteIngress(a[0], a[1], a[2]); }},
    {"RestartDeployment", 3,
     [](const clusterService& s, const Args& a) { return s.RestartDeployment(a[0], a[1], a[2]); }},
    {"RestartStatefulSet", 3,
     [](const clusterService& s, const Args& a) { return s.RestartStatefulSet(a[0], a[1], a[2]); }},
}};

constexpr std::string_view kClusterService = "clusterService";
// Listed with an empty method list, so any call to it finds no entry and is refused as unknown.
constexpr std::string_view kHttpsrvService = "httpsrvService";

BridgeReply refuse(std::string text) { return BridgeReply{false, std::move(text)}; }

std::string qualified(std::string_view service, std::string_view method) {
  std::string s(service);
  s.push_back('.');
  s.append(method);
  return s;
}

}  // namespace

const std::vector<std::pair<std::string, std::vector<std::string>>>& BridgeDispatcher::Methods() {
  // Built once on first use and never freed; the order of names follows the table.
  static const auto* methods = [] {
    auto* m = new std::vector<std::pair<std::string, std::vector<std::string>>>();
    std::vector<std::string> names;
    for (const auto& e : kClusterMethods) names.emplace_back(e.name);
    m->emplace_back(std::string(kClusterService), std::move(names));
    m->emplace_back(std::string(kHttpsrvService), std::vector<std::string>{});
    return m;
  }();
  return *methods;
}

BridgeReply BridgeDispatcher::Dispatch(std::string_view service, std::string_view method,
                                       std::string_view args_json) {
  const MethodEntry* entry = nullptr;
  if (service == kClusterService) {
    // A linear scan over 16 entries; the names are distinct, so at most one matches.
    for (const auto& e : kClusterMethods) {
      if (e.name == method) entry = &e;
    }
  }
  if (entry == nullptr) return refuse("unknown method " + qualified(service, method));

  boost::system::error_code ec;
  boost::json::value parsed = boost::json::parse(args_json, ec);
  if (ec || !parsed.is_array()) {
    return refuse(qualified(service, method) + ": the arguments are not a JSON array");
  }
  const auto& array = parsed.as_array();
  // For example, GetNamespaces with two elements is refused as "clusterService.GetNamespaces takes
  // 1 argument, got 2"; the plural follows the arity.
  if (array.size() != entry->arity) {
    return refuse(qualified(service, method) + " takes " + std::to_string(entry->arity) + " argument" +
                  (entry->arity == 1 ? "" : "s") + ", got " + std::to_string(array.size()));
  }
  Args args;
  args.reserve(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) {
    const auto& v = array[i];
    // A JSON null becomes an empty string rather than a refusal.
    if (v.is_null()) {
      args.emplace_back();
    } else if (const auto* s = v.if_string()) {
      args.emplace_back(s->data(), s->size());
    } else {
      // The reported position is 1-based: a number as the second element gives "argument 2 is not
      // a string".
      return refuse(qualified(service, method) + ": argument " + std::to_string(i + 1) +
                    " is not a string");
    }
  }
  // The method's string is passed back as a successful reply with no further checks.
  return BridgeReply{true, entry->call(Cluster(), args)};
}

}  // namespace tavrin::services
