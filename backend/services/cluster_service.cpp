/*
 * Implements the cluster service's page methods on top of the kube client and the config registry.
 * Each method takes one snapshot of the shared State, resolves a client set or rest config for the
 * requested context, calls the API through it and turns the result into an envelope string whose
 * data on failure comes from the Record type. List answers are only scanned and spliced into the
 * envelope. Namespace and update answers are read with a per-thread simdjson parser. Restarts edit
 * the fetched object with boost::json and write it back.
 */
#include "backend/services/cluster_service.h"

#include <simdjson.h>

#include <boost/json.hpp>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>

#include "backend/describe/describer.h"
#include "backend/kube/resource_kind.h"
#include "backend/types/cluster.h"
#include "backend/types/envelope.h"
#include "backend/types/json_span.h"
#include "backend/types/namespace.h"
#include "backend/types/responses.h"

namespace tavrin::services {
namespace {

namespace od = simdjson::ondemand;
using types::Envelope;

// Setting this annotation on the pod template changes the template, which makes the controller
// roll out new pods; it is the same key kubectl rollout restart writes.
constexpr std::string_view kRestartedAt = "kubectl.kubernetes.io/restartedAt";
// Parsers keep their index buffers; one that grew for a huge list gives them back.
constexpr std::size_t kKeepParserCapacity = 16u << 20;

// Record::kFailureData is the data value a failed call carries, so each response type keeps its
// data shape on failure: [] for lists and "" for a delete, as the bridge tests expect.
template <class Record>
std::string failure(std::string_view msg) {
  return Envelope::Make(false, msg, Record::kFailureData);
}

// data_json goes in as raw JSON text, not as a quoted string, so the caller must pass valid JSON
// such as "[]" or an object's raw text.
std::string successData(std::string_view data_json) { return Envelope::Make(true, "", data_json); }

// Only the four whitespace characters JSON allows; used to trim the raw text simdjson returns for
// an object.
bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// One parser per worker thread: the first iterate on a fresh parser is several times slower.
od::parser& threadParser() {
  thread_local od::parser parser;
  return parser;
}

// Call only once nothing uses the parser any more. Replacing it frees its buffers, so a parser
// grown past 16 MiB for a huge answer starts small again on the next call.
void releaseBigParser() {
  od::parser& parser = threadParser();
  if (parser.capacity() > kKeepParserCapacity) parser = od::parser{};
}

// simdjson reads up to SIMDJSON_PADDING bytes past the end; the client leaves that room,
// but a body from elsewhere may not have it.
simdjson::padded_string_view paddedView(std::string& body) {
  // Reserving first matters: reserve may move the buffer, so the view must take data() and
  // capacity() after it. The padding bytes are spare capacity and never part of the string's size.
  if (body.capacity() < body.size() + simdjson::SIMDJSON_PADDING) body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  return simdjson::padded_string_view(body.data(), body.size(), body.capacity());
}

// The list answer turned into a success envelope in its own buffer, or nullopt when the
// answer is not a list. The answer is only scanned, never parsed: a 100 MB list must cost
// little more than receiving it, in time and memory. No or null `items` is an empty list.
std::optional<std::string> listEnvelope(std::string&& body) {
  // span gives the byte offset and length of the items value inside body, so the list is located
  // without building a document tree.
  const auto span = types::JsonSpan::FindMember(body, "items");
  if (!span) return std::nullopt;
  const std::string_view items = std::string_view(body).substr(span->off, span->len);
  // An empty span or the literal null, as in {"items":null}, counts as an empty list.
  if (items.empty() || items == "null") return successData("[]");
  // An object, string or number in items is not a list, so the caller reports its failure message.
  if (items.front() != '[') return std::nullopt;
  // body is moved in and the items span becomes the data value, keeping each item's bytes exactly
  // as the server sent them.
  return Envelope::WrapInPlace(std::move(body), span->off, span->len);
}

// The raw text of the single object an update answered with.
std::optional<std::string_view> topObject(std::string& body) {
  od::document doc;
  od::object object;
  std::string_view raw;
  // Any failure along the chain (bad JSON, not an object, raw text unavailable) gives nullopt. The
  // returned view points into body, so body must outlive it.
  if (threadParser().iterate(paddedView(body)).get(doc) || doc.get_object().get(object) ||
      object.raw_json().get(raw)) {
    return std::nullopt;
  }
  while (!raw.empty() && isJsonSpace(raw.back())) raw.remove_suffix(1);
  return raw;
}

// {"metadata":...} for each namespace, in the order received.
std::optional<std::string> namespacesData(std::string& body) {
  od::document doc;
  if (threadParser().iterate(paddedView(body)).get(doc)) return std::nullopt;
  od::value items;
  // A missing items member is an empty list, and so is a null one; any other lookup error or a
  // non-array value fails the whole answer.
  const auto err = doc["items"].get(items);
  if (err == simdjson::NO_SUCH_FIELD) return std::string("[]");
  if (err) return std::nullopt;
  od::json_type type;
  if (items.type().get(type)) return std::nullopt;
  if (type == od::json_type::null) return std::string("[]");
  od::array array;
  if (items.get_array().get(array)) return std::nullopt;
  std::string out = "[";
  bool first = true;
  for (auto element : array) {
    od::object object;
    // One element that is not an object fails the whole list rather than being skipped.
    if (element.get_object().get(object)) return std::nullopt;
    types::Namespace record;
    od::value metadata;
    const auto merr = object["metadata"].get(metadata);
    // metadata is optional: absent or null leaves the record's Metadata at its default, an object
    // is kept as its raw text, and any other type fails the list.
    if (merr && merr != simdjson::NO_SUCH_FIELD) return std::nullopt;
    if (!merr) {
      od::json_type mtype;
      if (metadata.type().get(mtype)) return std::nullopt;
      if (mtype == od::json_type::object) {
        od::object mobject;
        std::string_view raw;
        if (metadata.get_object().get(mobject) || mobject.raw_json().get(raw)) return std::nullopt;
        while (!raw.empty() && isJsonSpace(raw.back())) raw.remove_suffix(1);
        record.Metadata = raw;
      } else if (mtype != od::json_type::null) {
        return std::nullopt;
      }
    }
    // A comma goes before every element except the first, so two namespaces give [{...},{...}].
    if (!first) out.push_back(',');
    first = false;
    record.AppendJson(out);
  }
  out.push_back(']');
  return out;
}

// spec.template.metadata.annotations[restartedAt] = value, creating what is missing and
// leaving every other member as it was. False when the object has an unexpected shape.
bool stampRestart(boost::json::value& doc, const std::string& value) {
  // child walks one level: a null parent passes null on, a missing or null key is replaced by a
  // new empty object, and an existing non-object returns null. So {"spec":{"template":null}} gets
  // template, metadata and annotations created, while "spec":[] makes stampRestart return false.
  auto child = [](boost::json::object* parent, std::string_view key) -> boost::json::object* {
    if (parent == nullptr) return nullptr;
    auto it = parent->find(key);
    if (it == parent->end() || it->value().is_null()) return &(*parent)[key].emplace_object();
    return it->value().if_object();
  };
  boost::json::object* annotations =
      child(child(child(child(doc.if_object(), "spec"), "template"), "metadata"), "annotations");
  if (annotations == nullptr) return false;
  (*annotations)[kRestartedAt] = value;
  return true;
}

// Pairs the resource kind with the messages for a failed read and for a failed write.
struct RestartKind {
  const kube::ResourceKind& resource;
  std::string_view get_failed;
  std::string_view update_failed;
};

template <class Record>
std::string restart(const std::shared_ptr<kube::ClientSet>& cs, const RestartKind& kind, const std::string& ns,
                    const std::string& name) {
  auto got = cs->Get(kind.resource, ns, name);
  if (!got) return failure<Record>(kind.get_failed);
  boost::json::parse_options options;
  options.max_depth = 1000;  // pod templates nest deeper than the default 32
  boost::system::error_code ec;
  boost::json::value object = boost::json::parse(*got, ec, {}, options);
  // Bad JSON, or a template path that runs through a non-object, is reported with the get-failure
  // message, since nothing has been written yet.
  if (ec || !stampRestart(object, clusterService::restartTimestamp(std::chrono::system_clock::now()))) {
    return failure<Record>(kind.get_failed);
  }
  // The whole edited object is sent back, so every member the Get returned goes out unchanged
  // apart from the annotation.
  auto updated = cs->Update(kind.resource, ns, name, boost::json::serialize(object));
  if (!updated) return failure<Record>(kind.update_failed);
  // The update's answer must be a single JSON object; its trimmed raw text becomes data.
  const auto raw = topObject(*updated);
  if (!raw) return failure<Record>(kind.update_failed);
  return successData(*raw);
}

template <class Record>
std::string describe(const config::Config* conf, std::string_view group, std::string_view kind,
                     std::string_view failed, const std::string& contextName, const std::string& ns,
                     const std::string& name) {
  if (conf == nullptr) return failure<Record>("Failed to find rest config name");
  auto rc = conf->GetRestConfig(contextName);
  // Both the lookup and the pointer it yields must be set; if either is missing the message is the
  // same as with no state at all.
  if (!rc || !*rc) return failure<Record>("Failed to find rest config name");
  auto describer = describe::DescriberFor(group, kind, **rc);
  if (!describer) return failure<Record>("Failed to find describer");
  auto text = describer->Describe(ns, name);
  if (!text) return failure<Record>(failed);
  std::string out;
  // 40 bytes cover the envelope frame, and an extra eighth of the text leaves room for escapes, so
  // most appends do not reallocate.
  out.reserve(40 + text->size() + text->size() / 8);
  out.append(R"({"success":true,"msg":"","data":)");
  Envelope::AppendJsonString(out, *text);
  out.push_back('}');
  return out;
}

}  // namespace

// Replaces the snapshot atomically: calls already running keep the State they loaded, and new
// calls see this one. Calling it again, as the tests do with an empty Config, swaps the whole
// state.
void clusterService::Start(AppContext ctx, config::Config conf, std::shared_ptr<logwrap::LogWrap> logger) {
  state_.store(std::make_shared<const State>(State{ctx, std::move(conf), std::move(logger)}),
               std::memory_order_release);
}

// For example, tm_gmtoff 19800 s gives 330 minutes and "+05:30", -18000 gives "-05:00" and 0 gives
// "Z". strftime writes 19 characters, so 48 bytes leave ample room.
std::string clusterService::restartTimestamp(std::chrono::system_clock::time_point now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  ::tzset();  // follow TZ as it is now, not as it was at the first call
  std::tm local{};
  ::localtime_r(&t, &local);
  char buf[48];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  // tm_gmtoff is the local offset east of UTC in seconds, as filled in by localtime_r.
  const long offset = local.tm_gmtoff;
  if (offset == 0) {
    std::snprintf(buf + n, sizeof buf - n, "Z");
  } else {
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    std::snprintf(buf + n, sizeof buf - n, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  }
  return buf;
}

std::string clusterService::GetClusters() const {
  // With no state the answer is a successful empty list, not a failure. Each context becomes
  // {"contextName":...}, in the config's iteration order.
  const auto st = state();
  std::string data = "[";
  if (st) {
    bool first = true;
    for (const auto& [contextName, cluster] : st->conf.KubeClusters()) {
      if (!first) data.push_back(',');
      first = false;
      types::Cluster{contextName}.AppendJson(data);
    }
  }
  data.push_back(']');
  return successData(data);
}

std::string clusterService::GetNamespaces(const std::string& contextName) const {
  using R = types::NamespacesResponse;
  const auto st = state();
  if (!st) return failure<R>("Failed to find context name");
  auto cs = st->conf.GetClientSet(contextName);
  if (!cs) return failure<R>("Failed to find context name");
  auto body = (*cs)->List(kube::kNamespaces, "");
  if (!body) return failure<R>("Failed to list Namespaces");
  // releaseBigParser runs only after namespacesData has returned its own string, so nothing still
  // uses the parser when it may be reset.
  auto data = namespacesData(*body);
  releaseBigParser();
  if (!data) return failure<R>("Failed to list Namespaces");
  return successData(*data);
}

namespace {

// Family A: fixed messages, the API error dropped.
template <class Record>
std::string listPlain(const config::Config* conf, const kube::ResourceKind& kind, std::string_view failed,
                      const std::string& contextName, const std::string& ns) {
  // Family A gives the same text for a missing state and an unknown context, and the same failed
  // text for a failed call and an answer that is not a list.
  if (conf == nullptr) return failure<Record>("Failed to find context name");
  auto cs = conf->GetClientSet(contextName);
  if (!cs) return failure<Record>("Failed to find context name");
  auto body = (*cs)->List(kind, ns);
  if (!body) return failure<Record>(failed);
  auto envelope = listEnvelope(std::move(*body));
  if (!envelope) return failure<Record>(failed);
  return std::move(*envelope);
}

// Family B: the messages name the context and carry the API error's text.
template <class Record>
std::string listDetailed(const config::Config* conf, const kube::ResourceKind& kind, std::string_view plural,
                         const std::string& contextName, const std::string& ns) {
  // A missing state is handled as a failed lookup, so both cases give "Failed to find context name
  // " plus the name, which leaves a trailing space when contextName is empty.
  auto cs = conf ? conf->GetClientSet(contextName) : kube::Result<std::shared_ptr<kube::ClientSet>>(
                                                         kube::MakeError("context does not exist"));
  if (!cs) return failure<Record>("Failed to find context name " + contextName);
  auto body = (*cs)->List(kind, ns);
  // For example, "Failed to list Deployments for sim: " followed by the API error's message.
  const std::string prefix = "Failed to list " + std::string(plural) + " for " + contextName + ": ";
  if (!body) return failure<Record>(prefix + body.error().message);
  auto envelope = listEnvelope(std::move(*body));
  if (!envelope) return failure<Record>(prefix + "the server's answer is not a list");
  return std::move(*envelope);
}

template <class Record>
std::string deleteOne(const config::Config* conf, const kube::ResourceKind& kind, std::string_view failed,
                      const std::string& contextName, const std::string& ns, const std::string& name) {
  if (conf == nullptr) return failure<Record>("Failed to find context name");
  auto cs = conf->GetClientSet(contextName);
  if (!cs) return failure<Record>("Failed to find context name");
  // Foreground propagation asks the API server to delete dependents before the object itself. On
  // success, data is the empty JSON string "".
  if (!(*cs)->Delete(kind, ns, name, "Foreground")) return failure<Record>(failed);
  return successData(R"("")");
}

template <class Record>
std::string restartOne(const config::Config* conf, const RestartKind& kind, const std::string& contextName,
                       const std::string& ns, const std::string& name) {
  if (conf == nullptr) return failure<Record>("Failed to find context name");
  auto cs = conf->GetClientSet(contextName);
  if (!cs) return failure<Record>("Failed to find context name");
  return restart<Record>(*cs, kind, ns, name);
}

}  // namespace

std::string clusterService::GetPods(const std::string& contextName, const std::string& ns) const {
  // st is held for the whole call, so the Config pointer that conf(st) returns stays valid even if
  // Start swaps the state meanwhile.
  const auto st = state();
  return listPlain<types::PodsResponse>(conf(st), kube::kPods, "Failed to list Pods", contextName, ns);
}

std::string clusterService::GetConfigMaps(const std::string& contextName, const std::string& ns) const {
  const auto st = state();
  return listPlain<types::ConfigMapsResponse>(conf(st), kube::kConfigMaps, "Failed to list ConfigMaps",
                                              contextName, ns);
}

std::string clusterService::GetIngresses(const std::string& contextName, const std::string& ns) const {
  const auto st = state();
  return listPlain<types::IngressesResponse>(conf(st), kube::kIngresses, "Failed to list Ingresses",
                                             contextName, ns);
}

// Deployments and StatefulSets use the detailed family and the other lists use the plain one, so
// their failure texts differ.
std::string clusterService::GetDeployments(const std::string& contextName, const std::string& ns) const {
  const auto st = state();
  return listDetailed<types::DeploymentsResponse>(conf(st), kube::kDeployments, "Deployments", contextName,
                                                  ns);
}

std::string clusterService::GetStatefulSets(const std::string& contextName, const std::string& ns) const {
  const auto st = state();
  return listDetailed<types::StatefulSetsResponse>(conf(st), kube::kStatefulSets, "StatefulSets",
                                                   contextName, ns);
}

std::string clusterService::DescribePod(const std::string& contextName, const std::string& ns,
                                        const std::string& name) const {
  const auto st = state();
  // Core kinds pass the empty group; the others name their API group for DescriberFor.
  return describe<types::DescribeResponse>(conf(st), "", "Pod", "Failed to describe pod", contextName, ns,
                                           name);
}

std::string clusterService::DescribeDeployment(const std::string& contextName, const std::string& ns,
                                               const std::string& name) const {
  const auto st = state();
  return describe<types::DescribeResponse>(conf(st), "apps", "Deployment", "Failed to describe deployment",
                                           contextName, ns, name);
}

std::string clusterService::DescribeStatefulSet(const std::string& contextName, const std::string& ns,
                                                const std::string& name) const {
  const auto st = state();
  return describe<types::DescribeResponse>(conf(st), "apps", "StatefulSet",
                                           "Failed to describe statefulset", contextName, ns, name);
}

std::string clusterService::DescribeConfigMap(const std::string& contextName, const std::string& ns,
                                              const std::string& name) const {
  const auto st = state();
  return describe<types::DescribeResponse>(conf(st), "", "ConfigMap", "Failed to describe configmap",
                                           contextName, ns, name);
}

std::string clusterService::DescribeIngress(const std::string& contextName, const std::string& ns,
                                            const std::string& name) const {
  const auto st = state();
  return describe<types::DescribeResponse>(conf(st), "networking.k8s.io", "Ingress",
                                           "Failed to describe ingress", contextName, ns, name);
}

std::string clusterService::DeletePod(const std::string& contextName, const std::string& ns,
                                      const std::string& name) const {
  const auto st = state();
  return deleteOne<types::Response>(conf(st), kube::kPods, "Failed to delete Pod", contextName, ns, name);
}

std::string clusterService::DeleteIngress(const std::string& contextName, const std::string& ns,
                                          const std::string& name) const {
  const auto st = state();
  return deleteOne<types::Response>(conf(st), kube::kIngresses, "Failed to delete Ingress", contextName,
                                    ns, name);
}

std::string clusterService::RestartDeployment(const std::string& contextName, const std::string& ns,
                                              const std::string& name) const {
  const auto st = state();
  // Built once, on the first call; it holds only a reference to the resource kind and two
  // literals.
  static const RestartKind kind{kube::kDeployments, "Failed to get Deployment", "Failed to update Deployment"};
  return restartOne<types::DeploymentResponse>(conf(st), kind, contextName, ns, name);
}

std::string clusterService::RestartStatefulSet(const std::string& contextName, const std::string& ns,
                                               const std::string& name) const {
  const auto st = state();
  static const RestartKind kind{kube::kStatefulSets, "Failed to get StatefulSet", "Failed to update StatefulSet"};
  return restartOne<types::StatefulSetResponse>(conf(st), kind, contextName, ns, name);
}

// call_once makes first use from several threads build one instance; it is never deleted, so it
// stays usable during static destruction.
clusterService& Cluster() {
  static std::once_flag once;
  static clusterService* instance = nullptr;
  std::call_once(once, [] { instance = new clusterService(); });  // lives as long as the process
  return *instance;
}

}  // namespace tavrin::services
