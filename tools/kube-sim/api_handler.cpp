/*
 * Answers the simulated cluster API. Handle parses the target with Boost.URL, serves discovery and
 * health paths, and maps the remaining segments to a ResourcePath through parsePath. It then
 * checks access with authorize and, by method and subresource, hands the request to list, watch,
 * get, create, update, patch, remove, logs or exec. Reads come from the ObjectStore as JSON text,
 * and WithKind puts kind and apiVersion in front before sending. Writes go through the store and
 * then ClusterController::AfterWrite, while deletes go through the controller. Every error reply
 * is a Status object built by StatusBody.
 */
#include "tools/kube-sim/api_handler.h"

#include <boost/beast/core/detail/base64.hpp>
#include <boost/url.hpp>

#include <thread>

#include "tools/kube-sim/json_util.h"
#include "tools/kube-sim/table_printer.h"

namespace tavrin::sim {
namespace json = boost::json;
namespace http = boost::beast::http;
using J = JsonUtil;

namespace {

constexpr const char* kJson = "application/json";

// Continue tokens are unpadded URL-safe base64, as the API server makes them.
std::string b64(std::string_view s) {
  std::string out;
  out.resize(boost::beast::detail::base64::encoded_size(s.size()));
  // The output is cut to the length encode reports; then padding is stripped and '+' and '/'
  // become '-' and '_', so the token fits in a query string unescaped.
  out.resize(boost::beast::detail::base64::encode(out.data(), s.data(), s.size()));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (auto& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

// Reverses b64. Input holding standard-alphabet '+' or '/' is refused, the URL-safe pair is mapped
// back, and '=' is added up to a multiple of 4; for example, a 6-character token becomes 8 with
// "==" appended.
bool unb64(std::string_view in, std::string& out) {
  std::string s(in);
  for (auto& c : s) {
    if (c == '+' || c == '/') return false;
    c = c == '-' ? '+' : c == '_' ? '/' : c;
  }
  size_t data_len = s.size();
  while (s.size() % 4) s += '=';
  out.resize(boost::beast::detail::base64::decoded_size(s.size()));
  auto r = boost::beast::detail::base64::decode(out.data(), s.data(), s.size());
  // r.second counts input characters consumed; fewer than the unpadded length means decoding
  // stopped at an invalid character.
  if (r.second < data_len) return false;
  out.resize(r.first);
  return true;
}

// Only "true" and "1" count; "True" or "yes" are false.
bool truthy(const ApiHandler::Query& q, const char* k) {
  auto it = q.find(k);
  return it != q.end() && (it->second == "true" || it->second == "1");
}

std::string qget(const ApiHandler::Query& q, const char* k) {
  auto it = q.find(k);
  return it == q.end() ? std::string() : it->second;
}

// Succeeds only when the whole string is one integer: "12x" fails because pos stops short, and
// out-of-range values throw and fail. out is still written whenever stoll returns, even when
// trailing text then makes the result false.
bool parseInt(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  try {
    size_t pos = 0;
    out = std::stoll(s, &pos);
    return pos == s.size();
  } catch (...) {
    return false;
  }
}

// Status details: the name, the group unless it is the core group, and the plural as kind.
json::object details(const ResourcePath& rp) {
  json::object d{{"name", rp.name}};
  if (rp.info && !rp.info->group.empty()) d["group"] = rp.info->group;
  if (rp.info) d["kind"] = rp.info->plural;
  return d;
}

// Discovery entries for each table resource in one group and version, each followed by its
// subresource entries. Pods get log, exec and status, and the three workload kinds get scale and
// status. Only pods, deployments and services carry the "all" category.
json::array resourceList(const std::string& group, const std::string& version) {
  json::array out;
  for (const auto& r : ResourceTable::All()) {
    if (r.group != group || r.version != version) continue;
    json::object o{{"name", r.plural},
                   {"singularName", r.singular},
                   {"namespaced", r.namespaced},
                   {"kind", r.kind}};
    json::array verbs;
    for (auto& v : r.verbs) verbs.push_back(json::string(v));
    o["verbs"] = verbs;
    if (!r.short_names.empty()) {
      json::array sn;
      for (auto& s : r.short_names) sn.push_back(json::string(s));
      o["shortNames"] = sn;
    }
    if (r.plural == "pods" || r.plural == "deployments" || r.plural == "services")
      o["categories"] = json::array{"all"};
    // The hash depends on the kind alone, so every request reports the same value for a resource.
    o["storageVersionHash"] = J::SafeSuffix(J::Fnv(r.kind), 11);
    out.push_back(std::move(o));
    // Subresource entries take the parent's scope and have an empty singular name.
    auto sub = [&](const char* s, std::string kind, json::array verbs) {
      out.push_back(json::object{{"name", r.plural + "/" + s},
                                 {"singularName", ""},
                                 {"namespaced", r.namespaced},
                                 {"kind", std::move(kind)},
                                 {"verbs", std::move(verbs)}});
    };
    if (r.plural == "pods") {
      sub("log", "Pod", {"get"});
      sub("exec", "PodExecOptions", {"create", "get"});
      sub("status", "Pod", {"get", "patch", "update"});
    }
    if (r.plural == "deployments" || r.plural == "statefulsets" || r.plural == "replicasets") {
      sub("scale", "Scale", {"get", "patch", "update"});
      sub("status", r.kind, {"get", "patch", "update"});
    }
  }
  return out;
}

}  // namespace

ApiHandler::ApiHandler(ObjectStore& store, ClusterController& controller, LogSource& logs,
                       int port)
    : store_(store), controller_(controller), logs_(logs), port_(port) {}

// reason and details are left out when empty; code is always set.
json::object ApiHandler::StatusBody(int code, const std::string& reason,
                                    const std::string& message, json::object det) {
  json::object o{{"kind", "Status"}, {"apiVersion", "v1"}, {"metadata", json::object()},
                 {"status", "Failure"}, {"message", message}};
  if (!reason.empty()) o["reason"] = reason;
  if (!det.empty()) o["details"] = std::move(det);
  o["code"] = code;
  return o;
}

void ApiHandler::SendStatus(Exchange& ex, int code, const std::string& reason,
                            const std::string& message, json::object det) {
  ex.Send(code, kJson, json::serialize(StatusBody(code, reason, message, std::move(det))) + "\n");
}

// Splices kind and apiVersion in after the opening brace of an object's text, which must start
// with '{'. Text of two characters or fewer gets no comma. For example, "{}" becomes
// {"kind":..,"apiVersion":..}, and {"a":1} becomes {"kind":..,"apiVersion":..,"a":1}.
std::string ApiHandler::WithKind(const ResourceInfo& info, const std::string& text) {
  std::string head = "{\"kind\":\"" + info.kind + "\",\"apiVersion\":\"" + info.apiVersion() + "\"";
  if (text.size() > 2) head += ",";
  return head + text.substr(1);
}

void ApiHandler::notFound(Exchange& ex, const ResourcePath& rp) {
  SendStatus(ex, 404, "NotFound", rp.info->qualified() + " \"" + rp.name + "\" not found",
             details(rp));
}

// Answers the GET discovery documents for version, api, api/v1, apis, apis/<group> and
// apis/<group>/v1, and returns false for anything else so Handle carries on. Each group is offered
// at v1 only.
bool ApiHandler::discovery(Exchange& ex, const std::vector<std::string>& segs) {
  auto send = [&](const json::value& v) { ex.Send(200, kJson, json::serialize(v) + "\n"); };
  if (segs.size() == 1 && segs[0] == "version") {
    send(json::object{{"major", "1"}, {"minor", "33"}, {"emulationMajor", "1"},
                      {"emulationMinor", "33"}, {"minCompatibilityMajor", "1"},
                      {"minCompatibilityMinor", "32"}, {"gitVersion", "v1.33.1"},
                      {"gitCommit", "8adc0f041b8e7ad1d30e29cc59c6ae7a15e19828"},
                      {"gitTreeState", "clean"}, {"buildDate", "2025-05-15T08:19:08Z"},
                      {"goVersion", "go1.24.2"}, {"compiler", "gc"},
                      {"platform", "linux/amd64"}});
    return true;
  }
  if (segs.size() == 1 && segs[0] == "api") {
    // The advertised address is loopback with this handler's port_.
    send(json::object{{"kind", "APIVersions"},
                      {"versions", json::array{"v1"}},
                      {"serverAddressByClientCIDRs",
                       json::array{json::object{{"clientCIDR", "0.0.0.0/0"},
                                                {"serverAddress", "127.0.0.1:" + std::to_string(port_)}}}}});
    return true;
  }
  if (segs.size() == 2 && segs[0] == "api" && segs[1] == "v1") {
    send(json::object{{"kind", "APIResourceList"}, {"groupVersion", "v1"},
                      {"resources", resourceList("", "v1")}});
    return true;
  }
  auto groupObj = [](const std::string& g) {
    json::object gv{{"groupVersion", g + "/v1"}, {"version", "v1"}};
    return json::object{{"name", g}, {"versions", json::array{gv}}, {"preferredVersion", gv}};
  };
  // Groups are collected from the resource table in first-seen order, without duplicates.
  std::vector<std::string> groups;
  for (const auto& r : ResourceTable::All())
    if (!r.group.empty() && std::find(groups.begin(), groups.end(), r.group) == groups.end())
      groups.push_back(r.group);
  if (segs.size() == 1 && segs[0] == "apis") {
    json::array gs;
    for (auto& g : groups) gs.push_back(groupObj(g));
    send(json::object{{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", gs}});
    return true;
  }
  if (segs.size() == 2 && segs[0] == "apis" &&
      std::find(groups.begin(), groups.end(), segs[1]) != groups.end()) {
    auto g = groupObj(segs[1]);
    g["kind"] = "APIGroup";
    g["apiVersion"] = "v1";
    send(g);
    return true;
  }
  if (segs.size() == 3 && segs[0] == "apis" && segs[2] == "v1" &&
      std::find(groups.begin(), groups.end(), segs[1]) != groups.end()) {
    send(json::object{{"kind", "APIResourceList"}, {"apiVersion", "v1"},
                      {"groupVersion", segs[1] + "/v1"}, {"resources", resourceList(segs[1], "v1")}});
    return true;
  }
  return false;
}

// Splits api/<version>/... or apis/<group>/<version>/... into a ResourcePath. An optional watch
// segment sets legacy_watch, then come an optional namespaces/<ns> prefix, the resource, an
// optional name and an optional subresource. Extra segments, an unknown resource, or a namespace
// on a cluster-scoped resource return false.
bool ApiHandler::parsePath(const std::vector<std::string>& segs, ResourcePath& rp, bool& bad) {
  bad = false;
  size_t i = 0;
  std::string group, version;
  if (segs.size() >= 2 && segs[0] == "api") {
    version = segs[1];
    i = 2;
  } else if (segs.size() >= 3 && segs[0] == "apis") {
    group = segs[1];
    version = segs[2];
    i = 3;
  } else {
    return false;
  }
  std::vector<std::string> rest(segs.begin() + static_cast<long>(i), segs.end());
  if (!rest.empty() && rest[0] == "watch") {
    rp.legacy_watch = true;
    rest.erase(rest.begin());
  }
  if (rest.empty()) return false;
  // The namespace prefix is taken only when the third segment is a namespaced resource.
  // namespaces/default/pods/web/log gives ns default, resource pods, name web and sub log. In
  // namespaces/default/status no resource is named status, so it addresses the namespace default
  // with subresource status.
  if (rest[0] == "namespaces" && rest.size() >= 3 &&
      ResourceTable::Find(group, version, rest[2]) &&
      ResourceTable::Find(group, version, rest[2])->namespaced) {
    rp.ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  rp.info = ResourceTable::Find(group, version, rest[0]);
  if (!rp.info) return false;
  if (rest.size() >= 2) rp.name = rest[1];
  if (rest.size() >= 3) rp.sub = rest[2];
  if (rest.size() > 3) return false;
  if (!rp.ns.empty() && !rp.info->namespaced) return false;
  return true;
}

// Admins may do anything. Other users may only get, list or watch pods, configmaps and
// networking.k8s.io ingresses, and never a subresource. Anything else sends 403 and returns false,
// so each caller must return at once.
bool ApiHandler::authorize(Exchange& ex, const ResourcePath& rp, const std::string& verb) {
  if (ex.user.admin) return true;
  bool readable = rp.info->group.empty() ? (rp.info->plural == "pods" || rp.info->plural == "configmaps")
                                         : (rp.info->plural == "ingresses" && rp.info->group == "networking.k8s.io");
  if (readable && rp.sub.empty() && (verb == "get" || verb == "list" || verb == "watch"))
    return true;
  std::string resource = rp.info->plural + (rp.sub.empty() ? "" : "/" + rp.sub);
  std::string msg = rp.info->qualified();
  if (!rp.name.empty()) msg += " \"" + rp.name + "\"";
  msg += " is forbidden: User \"" + ex.user.name + "\" cannot " + verb + " resource \"" +
         resource + "\" in API group \"" + rp.info->group + "\"";
  msg += rp.ns.empty() ? " at the cluster scope" : " in the namespace \"" + rp.ns + "\"";
  json::object d{{"name", rp.name}};
  if (!rp.info->group.empty()) d["group"] = rp.info->group;
  d["kind"] = rp.info->plural;
  SendStatus(ex, 403, "Forbidden", msg, d);
  return false;
}

void ApiHandler::Handle(Exchange& ex) {
  auto& req = ex.req();
  boost::system::result<boost::urls::url_view> u = boost::urls::parse_origin_form(req.target());
  if (!u) {
    SendStatus(ex, 400, "BadRequest", "invalid request URI");
    return;
  }
  std::vector<std::string> segs;
  // Empty segments are dropped, so doubled slashes and a trailing slash do not change the path.
  for (auto s : u->segments())
    if (!s.empty()) segs.push_back(s);
  Query q;
  // Assignment means a repeated key keeps its last value.
  for (auto p : u->params()) q[p.key] = p.value;

  // Discovery answers only GET; other methods on those paths go on through parsePath and end in
  // 404 or 405.
  if (req.method() == http::verb::get && discovery(ex, segs)) return;
  if (!segs.empty() && (segs[0] == "openapi" || segs[0] == "healthz" || segs[0] == "livez" ||
                        segs[0] == "readyz")) {
    if (segs[0] == "openapi") {
      SendStatus(ex, 404, "NotFound", "the server could not find the requested resource");
    } else {
      ex.Send(200, "text/plain; charset=utf-8", "ok");
    }
    return;
  }
  ResourcePath rp;
  bool bad = false;
  // Under api and apis a failed parse gets a Status object; any other path gets a plain-text 404.
  if (!parsePath(segs, rp, bad)) {
    if (!segs.empty() && (segs[0] == "api" || segs[0] == "apis"))
      SendStatus(ex, 404, "NotFound", "the server could not find the requested resource",
                 json::object{});
    else
      ex.Send(404, "text/plain; charset=utf-8", "404 page not found\n");
    return;
  }
  // A namespaced resource addressed without its namespace: only lists and watches exist there.
  if (rp.info->namespaced && rp.ns.empty() &&
      (!rp.name.empty() || req.method() != http::verb::get)) {
    // A collection request that is not GET gets 405, and a named object without a namespace gets
    // 404.
    if (rp.name.empty())
      SendStatus(ex, 405, "MethodNotAllowed",
                 "the server does not allow this method on the requested resource");
    else
      SendStatus(ex, 404, "NotFound", "the server could not find the requested resource");
    return;
  }
  // Objects in a namespace that does not exist.
  bool is_get = req.method() == http::verb::get;
  if (!rp.ns.empty() && !store_.GetText("namespaces", "", rp.ns) && !is_get) {
    if (!authorize(ex, rp, req.method() == http::verb::post ? "create" : "update")) return;
    SendStatus(ex, 404, "NotFound", "namespaces \"" + rp.ns + "\" not found",
               json::object{{"name", rp.ns}, {"kind", "namespaces"}});
    return;
  }
  // A watch is selected either by the watch path segment or by a watch query of "true" or "1".
  bool watching = rp.legacy_watch || truthy(q, "watch");
  switch (req.method()) {
    case http::verb::get:
      if (rp.name.empty()) {
        if (!authorize(ex, rp, watching ? "watch" : "list")) return;
        if (watching)
          watch(ex, rp, q);
        else
          list(ex, rp, q);
      } else if (rp.sub == "log") {
        if (!authorize(ex, rp, "get")) return;
        logs(ex, rp, q);
      } else if (rp.sub == "exec" || rp.sub == "attach") {
        if (!authorize(ex, rp, "create")) return;
        exec(ex, rp, q);
      } else if (rp.sub.empty() || rp.sub == "status") {
        if (!authorize(ex, rp, "get")) return;
        get(ex, rp, q);
      } else {
        SendStatus(ex, 404, "NotFound", "the server could not find the requested resource");
      }
      return;
    case http::verb::post:
      // On a named object POST is allowed only for exec; a POST to attach falls through to 405.
      if (rp.sub == "exec" && !rp.name.empty()) {
        if (!authorize(ex, rp, "create")) return;
        exec(ex, rp, q);
        return;
      }
      if (!rp.name.empty()) {
        SendStatus(ex, 405, "MethodNotAllowed",
                   "the server does not allow this method on the requested resource");
        return;
      }
      if (!authorize(ex, rp, "create")) return;
      create(ex, rp, q);
      return;
    case http::verb::put:
      // PUT, PATCH and DELETE need a name; on a collection they break out to the 405 below.
      if (rp.name.empty()) break;
      if (!authorize(ex, rp, "update")) return;
      update(ex, rp);
      return;
    case http::verb::patch:
      if (rp.name.empty()) break;
      if (!authorize(ex, rp, "patch")) return;
      patch(ex, rp);
      return;
    case http::verb::delete_:
      if (rp.name.empty()) break;
      if (!authorize(ex, rp, "delete")) return;
      remove(ex, rp, q);
      return;
    default:
      break;
  }
  SendStatus(ex, 405, "MethodNotAllowed",
             "the server does not allow this method on the requested resource");
}

// Turns labelSelector and fieldSelector into one predicate stored in f. When neither selects
// anything, f is left empty, which lets list use the cached path. Parse errors send 400 and return
// false. The selector and field list live in shared_ptrs so copies of the predicate share them.
bool ApiHandler::buildFilter(Exchange& ex, const ResourcePath& rp, const Query& q,
                             ObjectStore::Filter& f) {
  auto sel = std::make_shared<LabelSelector>();
  std::string err;
  if (!sel->Parse(qget(q, "labelSelector"), err)) {
    SendStatus(ex, 400, "BadRequest", err);
    return false;
  }
  struct FieldReq {
    std::string field, value;
    bool neq;
  };
  auto fields = std::make_shared<std::vector<FieldReq>>();
  std::string fs = qget(q, "fieldSelector");
  size_t start = 0;
  // Terms are separated by commas, and empty terms are skipped.
  while (start < fs.size()) {
    size_t c = fs.find(',', start);
    std::string part = fs.substr(start, c == std::string::npos ? std::string::npos : c - start);
    start = c == std::string::npos ? fs.size() : c + 1;
    if (part.empty()) continue;
    FieldReq r{};
    size_t p;
    // '!=' is tried before '==' and '=', so "a!=b" is not read as field "a!" equal to "b".
    if ((p = part.find("!=")) != std::string::npos) {
      r = {part.substr(0, p), part.substr(p + 2), true};
    } else if ((p = part.find("==")) != std::string::npos) {
      r = {part.substr(0, p), part.substr(p + 2), false};
    } else if ((p = part.find('=')) != std::string::npos) {
      r = {part.substr(0, p), part.substr(p + 1), false};
    } else {
      SendStatus(ex, 400, "BadRequest", "invalid selector: '" + fs + "'; can't understand '" + part + "'");
      return false;
    }
    // Only name and namespace are accepted for every resource, plus status.phase and spec.nodeName
    // for pods.
    bool known = r.field == "metadata.name" || r.field == "metadata.namespace" ||
                 (rp.info->plural == "pods" && (r.field == "status.phase" || r.field == "spec.nodeName"));
    if (!known) {
      SendStatus(ex, 400, "BadRequest", "field label not supported: " + r.field);
      return false;
    }
    fields->push_back(r);
  }
  if (sel->empty() && fields->empty()) return true;
  f = [sel, fields](const StoredObject& o) {
    if (!sel->Matches(o.labels)) return false;
    for (const auto& r : *fields) {
      // Only the four accepted fields reach here, so anything other than name, namespace or phase
      // is spec.nodeName.
      const std::string& v = r.field == "metadata.name"        ? o.name
                             : r.field == "metadata.namespace" ? o.ns
                             : r.field == "status.phase"       ? o.phase
                                                               : o.node_name;
      // A term fails when equality equals its negation flag: under "==" an unequal value drops the
      // object, and under "!=" an equal one does.
      if ((v == r.value) == r.neq) return false;
    }
    return true;
  };
  return true;
}

// There are three ways out: a Table rendering when the Accept header asks for one, the store's
// cached whole-list body when there is no filter, limit or continue key, and otherwise a page
// assembled here.
void ApiHandler::list(Exchange& ex, const ResourcePath& rp, const Query& q) {
  ObjectStore::Filter filter;
  if (!buildFilter(ex, rp, q, filter)) return;
  int64_t limit = 0;
  // A limit that does not parse is treated as 0, which means no limit.
  if (auto l = qget(q, "limit"); !l.empty() && !parseInt(l, limit)) limit = 0;
  std::string after;
  if (auto c = qget(q, "continue"); !c.empty()) {
    std::string decoded;
    // A token must decode to text starting with "k8s-sim:", and the rest is the key to resume
    // after. For example, a token decoding to "k8s-sim:abc" resumes after "abc"; 8 below is the
    // prefix's length.
    if (!unb64(c, decoded) || !decoded.starts_with("k8s-sim:")) {
      SendStatus(ex, 400, "BadRequest", "continue key is not valid: incorrect encoded start resourceVersion (version meta.k8s.io/v1)");
      return;
    }
    after = decoded.substr(8);
  }
  std::string accept(ex.req()[http::field::accept]);
  std::string key = rp.info->qualified();
  if (TablePrinter::Wants(accept)) {
    ListPage page = store_.List(key, rp.ns, filter, limit, after);
    std::string cont = page.continue_key.empty() ? "" : b64("k8s-sim:" + page.continue_key);
    ex.Send(200, kJson, TablePrinter::Render(*rp.info, page, cont, qget(q, "includeObject")));
    return;
  }
  // The gzip copy is used only when the client accepts gzip and the plain body is at least 128
  // KiB; smaller lists go out uncompressed.
  if (!filter && limit <= 0 && after.empty()) {
    bool gz = ex.accepts_gzip();
    auto body = store_.CachedList(key, rp.ns, rp.info->kind + "List", rp.info->apiVersion(), false);
    if (gz && body->size() >= 128 * 1024) {
      auto zipped = store_.CachedList(key, rp.ns, rp.info->kind + "List", rp.info->apiVersion(), true);
      ex.SendPrepared(200, kJson, zipped, true);
    } else {
      ex.SendPrepared(200, kJson, body, false);
    }
    return;
  }
  ListPage page = store_.List(key, rp.ns, filter, limit, after);
  std::string body = "{\"kind\":\"" + rp.info->kind + "List\",\"apiVersion\":\"" +
                     rp.info->apiVersion() + "\",\"metadata\":{\"resourceVersion\":\"" +
                     std::to_string(page.rv) + "\"";
  // remainingItemCount is sent only together with a continue token.
  if (!page.continue_key.empty())
    body += ",\"continue\":\"" + b64("k8s-sim:" + page.continue_key) +
            "\",\"remainingItemCount\":" + std::to_string(page.remaining);
  body += "},\"items\":[";
  for (size_t i = 0; i < page.items.size(); ++i) {
    if (i) body += ',';
    body += *page.items[i];
  }
  body += "]}\n";
  ex.Send(200, kJson, body);
}

// Streams newline-separated JSON events over a chunked reply. The stream ends when timeoutSeconds
// (1800 by default) passes, when a write to the client fails, or when the store rejects the start
// version. With no resourceVersion, with "0", or with sendInitialEvents, current objects go out
// first as ADDED and watching starts from that list's version; otherwise it starts from the given
// version.
void ApiHandler::watch(Exchange& ex, const ResourcePath& rp, const Query& q) {
  ObjectStore::Filter filter;
  if (!buildFilter(ex, rp, q, filter)) return;
  int64_t timeout = 1800;
  if (auto t = qget(q, "timeoutSeconds"); !t.empty()) parseInt(t, timeout);
  std::string key = rp.info->qualified();
  uint64_t since = 0;
  std::string rv = qget(q, "resourceVersion");
  bool table = TablePrinter::Wants(std::string(ex.req()[http::field::accept]));
  // Once chunking has started, errors can only be reported inside the stream, as the ERROR event
  // below.
  if (!ex.StartChunked(200, kJson)) return;
  auto emit = [&](const std::string& type, const std::string& text) {
    std::string obj = table ? TablePrinter::RenderOne(*rp.info, text, "") : WithKind(*rp.info, text);
    return ex.WriteChunk("{\"type\":\"" + type + "\",\"object\":" + obj + "}\n");
  };
  if (rv.empty() || rv == "0" || truthy(q, "sendInitialEvents")) {
    ListPage page = store_.List(key, rp.ns, filter, 0, "");
    since = page.rv;
    for (auto& t : page.items)
      if (!emit("ADDED", *t)) return;
    // The bookmark marking the end of the initial events is sent only when both flags are set.
    if (truthy(q, "sendInitialEvents") && truthy(q, "allowWatchBookmarks")) {
      std::string bm = "{\"type\":\"BOOKMARK\",\"object\":{\"kind\":\"" + rp.info->kind +
                       "\",\"apiVersion\":\"" + rp.info->apiVersion() +
                       "\",\"metadata\":{\"resourceVersion\":\"" + std::to_string(since) +
                       "\",\"annotations\":{\"k8s.io/initial-events-end\":\"true\"}}}}\n";
      if (!ex.WriteChunk(bm)) return;
    }
  } else {
    int64_t v = 0;
    // An unparsable version starts the watch from 0.
    if (!parseInt(rv, v)) v = 0;
    since = static_cast<uint64_t>(v);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<WatchEvent> events;
    // Waits up to 500 ms for events after since. A false result ends the watch with one 410
    // Expired event.
    if (!store_.EventsSince(key, since, std::chrono::milliseconds(500), events)) {
      std::string gone = json::serialize(StatusBody(410, "Expired", "too old resource version: " + rv));
      ex.WriteChunk("{\"type\":\"ERROR\",\"object\":" + gone + "}\n");
      break;
    }
    for (auto& e : events) {
      // since moves past every event seen, including filtered ones, so none is fetched twice.
      since = std::max(since, e.rv);
      if (!rp.ns.empty() && e.ns != rp.ns) continue;
      // Events carry only text, so the predicate gets a StoredObject rebuilt from the labels,
      // phase and node name in that text.
      if (filter) {
        StoredObject so;
        so.ns = e.ns;
        so.name = e.name;
        auto obj = json::parse(*e.text).as_object();
        if (auto* l = J::At(obj, {"metadata", "labels"}); l && l->is_object())
          for (auto& [k, v] : l->as_object())
            if (v.is_string()) so.labels.emplace_back(std::string(k), std::string(v.as_string()));
        so.phase = J::Str(obj, {"status", "phase"});
        so.node_name = J::Str(obj, {"spec", "nodeName"});
        if (!filter(so)) continue;
      }
      // A deleted object carries the deletion's resourceVersion.
      std::string text = *e.text;
      if (e.type == "DELETED") {
        auto obj = json::parse(text).as_object();
        J::Obj(obj, {"metadata"})["resourceVersion"] = std::to_string(e.rv);
        text = json::serialize(obj);
      }
      if (!emit(e.type, text)) return;
    }
    if (events.empty()) {
      // Probe the peer now and then so a closed watch frees its thread.
      if (!ex.WriteChunk("")) return;
    }
  }
  // Reached only after the deadline or an expiry; a failed write returns earlier without ending
  // the chunks.
  ex.EndChunked();
}

// Sends one object, as a one-row Table when the Accept header asks for one and otherwise with kind
// and apiVersion added.
void ApiHandler::sendObject(Exchange& ex, unsigned status, const ResourcePath& rp,
                            const std::string& text, const Query& q) {
  std::string accept(ex.req()[http::field::accept]);
  if (TablePrinter::Wants(accept)) {
    ex.Send(status, kJson, TablePrinter::RenderOne(*rp.info, text, qget(q, "includeObject"), true));
    return;
  }
  ex.Send(status, kJson, WithKind(*rp.info, text) + "\n");
}

void ApiHandler::get(Exchange& ex, const ResourcePath& rp, const Query& q) {
  auto text = store_.GetText(rp.info->qualified(), rp.ns, rp.name);
  if (!text) return notFound(ex, rp);
  sendObject(ex, 200, rp, *text, q);
}

bool ApiHandler::parseBody(Exchange& ex, json::object& out) {
  boost::system::error_code ec;
  json::parse_options opt;
  // Bodies nested deeper than 200 levels fail to parse.
  opt.max_depth = 200;
  json::value v = json::parse(ex.req().body(), ec, {}, opt);
  if (ec) {
    SendStatus(ex, 400, "BadRequest",
               "couldn't get version/kind; json parse error: " + ec.message());
    return false;
  }
  // Valid JSON that is not an object, such as an array or a number, is rejected with 400.
  if (!v.is_object()) {
    SendStatus(ex, 400, "BadRequest",
               "couldn't get version/kind; json parse error: json: cannot unmarshal " +
                   std::string(v.is_array() ? "array" : "value") +
                   " into Go value of type struct { APIVersion string \"json:\\\"apiVersion,omitempty\\\"\"; Kind string \"json:\\\"kind,omitempty\\\"\" }");
    return false;
  }
  out = std::move(v.as_object());
  return true;
}

// Fills in what the server adds on creation: a name from generateName, the URL's namespace, uid,
// creationTimestamp, generation 1 for the three workload kinds, a running state for pods, spec and
// status for namespaces, and managedFields. A dry run returns the result without storing it.
// Otherwise the object is stored, the controller reacts, and the stored text is returned with 201.
void ApiHandler::create(Exchange& ex, const ResourcePath& rp, const Query& q) {
  json::object obj;
  if (!parseBody(ex, obj)) return;
  std::string kind = J::Str(obj, {"kind"});
  // A kind in the body must match the URL's resource; a body without kind is accepted.
  if (!kind.empty() && kind != rp.info->kind) {
    SendStatus(ex, 400, "BadRequest",
               "the API version in the data (" + J::Str(obj, {"apiVersion"}) +
                   ") does not match the expected API version (" + rp.info->apiVersion() + ")");
    return;
  }
  auto& md = J::Obj(obj, {"metadata"});
  std::string name = J::Str(obj, {"metadata", "name"});
  if (name.empty()) {
    std::string gen = J::Str(obj, {"metadata", "generateName"});
    if (gen.empty()) {
      SendStatus(ex, 422, "Invalid",
                 rp.info->kind + " \"\" is invalid: metadata.name: Required value: name or generateName is required",
                 json::object{{"kind", rp.info->kind},
                              {"causes", json::array{json::object{{"reason", "FieldValueRequired"},
                                                                  {"message", "Required value: name or generateName is required"},
                                                                  {"field", "metadata.name"}}}}});
      return;
    }
    // A five-character suffix is hashed from the prefix, the store's current version and a random
    // number, and it is redrawn until no object of that name exists in the namespace.
    do {
      name = gen + J::SafeSuffix(J::Fnv(gen + std::to_string(store_.CurrentRV()) +
                                        std::to_string(std::rand())), 5);
    } while (store_.GetText(rp.info->qualified(), rp.ns, name));
    md["name"] = name;
  }
  std::string body_ns = J::Str(obj, {"metadata", "namespace"});
  if (rp.info->namespaced) {
    // A namespace in the body must match the URL's; an absent one is filled in from the URL.
    if (!body_ns.empty() && body_ns != rp.ns) {
      SendStatus(ex, 400, "BadRequest",
                 "the namespace of the provided object does not match the namespace sent on the request");
      return;
    }
    md["namespace"] = rp.ns;
  }
  ResourcePath named = rp;
  named.name = name;
  // An existing object under the same name gives 409 AlreadyExists with its details.
  if (store_.GetText(rp.info->qualified(), rp.ns, name)) {
    SendStatus(ex, 409, "AlreadyExists", rp.info->qualified() + " \"" + name + "\" already exists",
               details(named));
    return;
  }
  md["uid"] = J::Uid(rp.ns + "/" + name + "#" + std::to_string(store_.CurrentRV()));
  md["creationTimestamp"] = J::Rfc3339(std::chrono::system_clock::now());
  // Any resourceVersion sent in the body is discarded before storing.
  md.erase("resourceVersion");
  if (rp.info->kind == "Deployment" || rp.info->kind == "StatefulSet" ||
      rp.info->kind == "ReplicaSet")
    md["generation"] = 1;
  obj["apiVersion"] = rp.info->apiVersion();
  if (rp.info->kind == "Pod") {
    controller_.MakeRunning(obj);
  } else if (rp.info->kind == "Namespace") {
    obj["spec"] = json::object{{"finalizers", json::array{"kubernetes"}}};
    obj["status"] = json::object{{"phase", "Active"}};
  }
  std::string manager = qget(q, "fieldManager");
  ClusterController::AddManagedFields(obj, manager.empty() ? "unknown" : manager);
  if (qget(q, "dryRun") == "All") {
    // apiVersion is removed so that WithKind does not add it a second time.
    obj.erase("apiVersion");
    ex.Send(201, kJson, WithKind(*rp.info, json::serialize(obj)) + "\n");
    return;
  }
  auto text = store_.Put(rp.info->qualified(), std::move(obj), true);
  controller_.AfterWrite(rp.info->qualified(), rp.ns, name);
  // The text is re-read after AfterWrite so the reply shows the controller's changes; Put's own
  // text is the fallback when the object is gone.
  if (auto fresh = store_.GetText(rp.info->qualified(), rp.ns, name)) text = fresh;
  ex.Send(201, kJson, WithKind(*rp.info, *text) + "\n");
}

// The body's name must match the URL. A namespace in the body must match the URL, and if absent it
// is taken from the URL. Server-owned metadata the body leaves out is copied from the current
// object.
void ApiHandler::update(Exchange& ex, const ResourcePath& rp) {
  json::object obj;
  if (!parseBody(ex, obj)) return;
  auto cur = store_.Get(rp.info->qualified(), rp.ns, rp.name);
  if (!cur) return notFound(ex, rp);
  std::string name = J::Str(obj, {"metadata", "name"});
  if (name != rp.name) {
    SendStatus(ex, 400, "BadRequest",
               "the name of the object (" + name + ") does not match the name on the URL (" + rp.name + ")");
    return;
  }
  std::string body_ns = J::Str(obj, {"metadata", "namespace"});
  if (rp.info->namespaced && !body_ns.empty() && body_ns != rp.ns) {
    SendStatus(ex, 400, "BadRequest",
               "the namespace of the provided object does not match the namespace sent on the request");
    return;
  }
  auto& md = J::Obj(obj, {"metadata"});
  if (rp.info->namespaced) md["namespace"] = rp.ns;
  for (const char* keep : {"uid", "creationTimestamp", "managedFields", "generation",
                           "deletionTimestamp", "ownerReferences"})
    if (!md.contains(keep))
      if (auto* v = J::At(*cur, {"metadata", keep})) md[keep] = *v;
  // On the main resource, status always comes from the current object; only a PUT to the status
  // subresource keeps the body's status.
  if (rp.sub.empty() && cur->contains("status")) obj["status"] = cur->at("status");
  storeUpdate(ex, rp, *cur, obj);
}

// PUT and PATCH end alike: a changed spec bumps the generation, the store checks the
// resourceVersion, the controllers react, and the stored object is the answer.
void ApiHandler::storeUpdate(Exchange& ex, const ResourcePath& rp, const json::object& cur, json::object& obj) {
  auto& md = J::Obj(obj, {"metadata"});
  // For example, a changed spec on an object at generation 3 stores generation 4, and an object
  // without a generation counts as 1 and goes to 2.
  if (obj.contains("spec") && cur.contains("spec") && obj.at("spec") != cur.at("spec"))
    md["generation"] = J::Int(cur, {"metadata", "generation"}, 1) + 1;
  auto r = store_.Update(rp.info->qualified(), obj);
  // Conflict means the resourceVersion in obj no longer matches the stored one; Missing means the
  // object vanished since it was read.
  if (r == ObjectStore::PutResult::Conflict) {
    SendStatus(ex, 409, "Conflict",
               "Operation cannot be fulfilled on " + rp.info->qualified() + " \"" + rp.name +
                   "\": the object has been modified; please apply your changes to the latest "
                   "version and try again",
               details(rp));
    return;
  }
  if (r == ObjectStore::PutResult::Missing) return notFound(ex, rp);
  controller_.AfterWrite(rp.info->qualified(), rp.ns, rp.name);
  auto text = store_.GetText(rp.info->qualified(), rp.ns, rp.name);
  if (!text) return notFound(ex, rp);
  ex.Send(200, kJson, WithKind(*rp.info, *text) + "\n");
}

// Applies a merge or strategic-merge patch, both handled as a JSON merge patch, or a JSON patch to
// a copy of the current object, then stores it through storeUpdate. Any other content type gets
// 415.
void ApiHandler::patch(Exchange& ex, const ResourcePath& rp) {
  std::string ct(ex.req()[http::field::content_type]);
  auto cur = store_.Get(rp.info->qualified(), rp.ns, rp.name);
  if (!cur) return notFound(ex, rp);
  boost::system::error_code ec;
  json::value p = json::parse(ex.req().body(), ec);
  if (ec) {
    SendStatus(ex, 400, "BadRequest", "error decoding patch: " + ec.message());
    return;
  }
  json::value target = *cur;
  // Content types are matched by prefix, so parameters such as a charset after the type are
  // accepted.
  if (ct.starts_with("application/merge-patch+json") ||
      ct.starts_with("application/strategic-merge-patch+json")) {
    if (!p.is_object()) {
      SendStatus(ex, 400, "BadRequest", "json: cannot unmarshal into Go value of type map[string]interface {}");
      return;
    }
    J::MergePatch(target, p);
  } else if (ct.starts_with("application/json-patch+json")) {
    if (!p.is_array()) {
      SendStatus(ex, 400, "BadRequest", "json: cannot unmarshal object into Go value of type jsonpatch.Patch");
      return;
    }
    // Only add, replace and remove are handled, and any other op gets 422. Ops act on the copy in
    // place, so a failing later op discards the earlier ones along with the whole request.
    for (const auto& opv : p.as_array()) {
      std::string op = J::Str(opv, {"op"});
      std::string path = J::Str(opv, {"path"});
      boost::system::error_code pec;
      if (op == "add" || op == "replace") {
        const json::value* val = opv.is_object() ? opv.as_object().if_contains("value") : nullptr;
        if (!val) {
          SendStatus(ex, 422, "Invalid", "the server rejected our request due to an error in our request");
          return;
        }
        // The path is split at its last '/'. For "/spec/replicas" the parent is the pointer /spec
        // and the leaf is replicas, and "/metadata" uses the root as parent.
        auto slash = path.rfind('/');
        json::value* parent = (slash == 0 || slash == std::string::npos)
                                  ? &target
                                  : target.find_pointer(path.substr(0, slash), pec);
        std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
        // JSON pointer escapes: ~1 is '/', ~0 is '~'.
        for (size_t k; (k = leaf.find("~1")) != std::string::npos;) leaf.replace(k, 2, "/");
        for (size_t k; (k = leaf.find("~0")) != std::string::npos;) leaf.replace(k, 2, "~");
        // On an object, add and replace both set the key, creating it when absent.
        if (parent && parent->is_object()) {
          parent->as_object()[leaf] = *val;
        } else if (parent && parent->is_array() && (leaf == "-" || op == "add")) {
          auto& arr = parent->as_array();
          int64_t idx = 0;
          if (leaf == "-") arr.push_back(*val);
          else if (parseInt(leaf, idx) && idx >= 0 && static_cast<size_t>(idx) <= arr.size())
            arr.insert(arr.begin() + idx, *val);
          else parent = nullptr;
        } else if (parent && parent->is_array()) {
          // Replacing in an array needs an index that already exists.
          int64_t idx = 0;
          if (parseInt(leaf, idx) && idx >= 0 && static_cast<size_t>(idx) < parent->as_array().size())
            parent->as_array()[static_cast<size_t>(idx)] = *val;
          else parent = nullptr;
        } else {
          parent = nullptr;
        }
        if (!parent) {
          SendStatus(ex, 422, "Invalid", "the server rejected our request due to an error in our request");
          return;
        }
      } else if (op == "remove") {
        // remove works only on object keys; an array element or a missing key gives 422.
        auto slash = path.rfind('/');
        json::value* parent = slash == 0 ? &target : target.find_pointer(path.substr(0, slash), pec);
        std::string leaf = path.substr(slash + 1);
        if (!parent || !parent->is_object() || !parent->as_object().erase(leaf)) {
          SendStatus(ex, 422, "Invalid", "the server rejected our request due to an error in our request");
          return;
        }
      } else {
        SendStatus(ex, 422, "Invalid", "the server rejected our request due to an error in our request");
        return;
      }
    }
  } else {
    SendStatus(ex, 415, "UnsupportedMediaType",
               "the body of the request was in an unknown format - accepted media types include: "
               "application/json-patch+json, application/merge-patch+json, "
               "application/apply-patch+yaml, application/strategic-merge-patch+json");
    return;
  }
  // The root must still be an object after patching.
  if (!target.is_object()) {
    SendStatus(ex, 422, "Invalid", "the patched object is not an object");
    return;
  }
  auto& obj = target.as_object();
  auto& md = J::Obj(obj, {"metadata"});
  // Name and namespace are forced from the URL, so a patch cannot rename or move the object.
  md["name"] = rp.name;
  if (rp.info->namespaced) md["namespace"] = rp.ns;
  // A patch without resourceVersion always applies; one with it is checked.
  std::string patched_rv = J::Str(p, {"metadata", "resourceVersion"});
  // Copying the current resourceVersion in is what makes the store's check pass for a patch that
  // names none.
  if (patched_rv.empty()) md["resourceVersion"] = J::Str(*cur, {"metadata", "resourceVersion"});
  storeUpdate(ex, rp, *cur, obj);
}

// grace and propagation come from the query, and a JSON body's values override them. A dry run
// returns the current object unchanged. Otherwise ClusterController::Delete does the work and its
// returned object is the reply.
void ApiHandler::remove(Exchange& ex, const ResourcePath& rp, const Query& q) {
  std::optional<int64_t> grace;
  std::string propagation = qget(q, "propagationPolicy");
  int64_t g = 0;
  // An absent or unparsable gracePeriodSeconds leaves grace unset.
  if (parseInt(qget(q, "gracePeriodSeconds"), g)) grace = g;
  if (!ex.req().body().empty()) {
    boost::system::error_code ec;
    json::value opts = json::parse(ex.req().body(), ec);
    if (ec || !opts.is_object()) {
      SendStatus(ex, 400, "BadRequest", "couldn't get version/kind; json parse error: " +
                                            (ec ? ec.message() : std::string("not an object")));
      return;
    }
    if (auto* v = J::At(opts, {"gracePeriodSeconds"}); v && v->is_number())
      grace = J::Int(opts, {"gracePeriodSeconds"});
    if (auto p = J::Str(opts, {"propagationPolicy"}); !p.empty()) propagation = p;
  }
  // Propagation must be empty or one of the three policies; any other value gets 422.
  if (!propagation.empty() && propagation != "Orphan" && propagation != "Background" &&
      propagation != "Foreground") {
    SendStatus(ex, 422, "Invalid",
               "DeleteOptions.meta.k8s.io \"\" is invalid: propagationPolicy: Unsupported value: \"" +
                   propagation + "\": supported values: \"Foreground\", \"Background\", \"Orphan\", \"nil\"");
    return;
  }
  if (qget(q, "dryRun") == "All") {
    auto text = store_.GetText(rp.info->qualified(), rp.ns, rp.name);
    if (!text) return notFound(ex, rp);
    ex.Send(200, kJson, WithKind(*rp.info, *text) + "\n");
    return;
  }
  auto obj = controller_.Delete(rp.info->qualified(), rp.ns, rp.name, grace, propagation);
  if (!obj) return notFound(ex, rp);
  // kind and apiVersion are removed so that WithKind does not add them twice.
  obj->erase("kind");
  obj->erase("apiVersion");
  ex.Send(200, kJson, WithKind(*rp.info, json::serialize(*obj)) + "\n");
}

// Checks the container choice, tailLines and limitBytes, node assignment and the container's
// state. It then sends the stored history, cut to the last tailLines lines and to limitBytes in
// total. With follow on an unfinished container of a Running pod, it keeps streaming live lines
// until the byte budget runs out, a write fails, or the pod is deleted or replaced.
void ApiHandler::logs(Exchange& ex, const ResourcePath& rp, const Query& q) {
  if (rp.info->plural != "pods") {
    SendStatus(ex, 404, "NotFound", "the server could not find the requested resource");
    return;
  }
  auto pod = store_.Get("pods", rp.ns, rp.name);
  if (!pod) return notFound(ex, rp);
  std::vector<std::string> containers, inits;
  if (auto* c = J::At(*pod, {"spec", "containers"}); c && c->is_array())
    for (auto& x : c->as_array()) containers.push_back(J::Str(x, {"name"}));
  if (auto* c = J::At(*pod, {"spec", "initContainers"}); c && c->is_array())
    for (auto& x : c->as_array()) inits.push_back(J::Str(x, {"name"}));
  auto join = [](const std::vector<std::string>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + v[i];
    return s + "]";
  };
  std::string container = qget(q, "container");
  if (container.empty()) {
    // With no container named, a pod with exactly one regular container uses it. Otherwise the
    // reply is 400 listing the choices, init containers included; an init container is never
    // picked by default.
    if (containers.size() != 1) {
      std::string msg = "a container name must be specified for pod " + rp.name +
                        ", choose one of: " + join(containers);
      if (!inits.empty()) msg += " or one of the init containers: " + join(inits);
      SendStatus(ex, 400, "BadRequest", msg);
      return;
    }
    container = containers[0];
  }
  bool is_init = std::find(inits.begin(), inits.end(), container) != inits.end();
  if (!is_init && std::find(containers.begin(), containers.end(), container) == containers.end()) {
    SendStatus(ex, 400, "BadRequest", "container " + container + " is not valid for pod " + rp.name);
    return;
  }
  int64_t tail = -1, limit_bytes = -1;
  // limitBytes must be above 0 and tailLines at least 0; tailLines 0 gives an empty history.
  for (auto [key, dst] : {std::pair{"tailLines", &tail}, std::pair{"limitBytes", &limit_bytes}}) {
    std::string v = qget(q, key);
    if (v.empty()) continue;
    if (!parseInt(v, *dst)) {
      SendStatus(ex, 400, "BadRequest",
                 "strconv.ParseInt: parsing \"" + v + "\": invalid syntax");
      return;
    }
    if (*dst <= 0 && std::string(key) == "limitBytes") {
      SendStatus(ex, 422, "Invalid",
                 "PodLogOptions \"" + rp.name + "\" is invalid: limitBytes: Invalid value: " + v +
                     ": must be greater than 0");
      return;
    }
    if (*dst < 0 && std::string(key) == "tailLines") {
      SendStatus(ex, 422, "Invalid",
                 "PodLogOptions \"" + rp.name + "\" is invalid: tailLines: Invalid value: " + v +
                     ": must be greater than or equal to 0");
      return;
    }
  }
  bool follow = truthy(q, "follow");
  bool previous = truthy(q, "previous");
  bool timestamps = truthy(q, "timestamps");
  // A pod not yet on a node has no logs to serve.
  if (J::Str(*pod, {"spec", "nodeName"}).empty()) {
    SendStatus(ex, 400, "BadRequest", "pod " + rp.name + " does not have a host assigned");
    return;
  }
  // Find the container's status.
  const json::value* status = nullptr;
  // Regular statuses are searched before init ones and a later match overwrites an earlier one, so
  // an init status wins when both share a name.
  for (const char* list : {"containerStatuses", "initContainerStatuses"})
    if (auto* s = J::At(*pod, {"status", list}); s && s->is_array())
      for (auto& x : s->as_array())
        if (J::Str(x, {"name"}) == container) status = &x;
  // A container with no status yet counts as ContainerCreating; image pull failures get a fixed
  // phrase instead of their reason.
  if (!status || J::At(*status, {"state", "waiting"})) {
    std::string reason = status ? J::Str(*status, {"state", "waiting", "reason"}) : "ContainerCreating";
    std::string msg = "container \"" + container + "\" in pod \"" + rp.name + "\" is waiting to start: ";
    if (reason == "ImagePullBackOff" || reason == "ErrImagePull")
      msg += "trying and failing to pull image";
    else
      msg += reason.empty() ? "ContainerCreating" : reason;
    SendStatus(ex, 400, "BadRequest", msg);
    return;
  }
  if (previous && !J::At(*status, {"lastState", "terminated"})) {
    SendStatus(ex, 400, "BadRequest",
               "previous terminated container \"" + container + "\" in pod \"" + rp.name + "\" not found");
    return;
  }
  // Init containers always count as finished, so they are never followed.
  bool finished = is_init || J::At(*status, {"state", "terminated"}) != nullptr;
  auto history = logs_.History(rp.ns, rp.name, container, previous, finished && !is_init);
  size_t first = 0;
  // For example, tailLines 2 on a five-line history starts at index 3; a tail at or above the size
  // keeps every line.
  if (tail >= 0 && static_cast<size_t>(tail) < history.size()) first = history.size() - tail;
  // budget -1 means unlimited. Otherwise each line, timestamp included, is cut to what is left;
  // once the budget reaches 0, append refuses every further line.
  int64_t budget = limit_bytes > 0 ? limit_bytes : -1;
  std::string out;
  auto append = [&](const std::string& line, std::chrono::system_clock::time_point t) {
    std::string full = timestamps ? J::Rfc3339Nano(t) + " " + line : line;
    if (budget >= 0) {
      if (budget == 0) return false;
      if (static_cast<int64_t>(full.size()) > budget) full.resize(static_cast<size_t>(budget));
      budget -= static_cast<int64_t>(full.size());
    }
    out += full;
    return true;
  };
  for (size_t i = first; i < history.size(); ++i)
    if (!append(history[i], logs_.HistoryTime(i, history.size()))) break;
  // Streaming happens only when following the current, unfinished container of a Running pod with
  // budget left; anything else is one plain reply.
  bool live = follow && !previous && !finished && budget != 0 &&
              J::Str(*pod, {"status", "phase"}) == "Running";
  if (!live) {
    ex.Send(200, "text/plain", out);
    return;
  }
  if (!ex.StartChunked(200, "text/plain")) return;
  if (!ex.WriteChunk(out)) return;
  // Live lines are numbered from 1 in the order they are generated.
  uint64_t seq = 1;
  auto started = std::chrono::steady_clock::now();
  auto last_check = started;
  std::string uid = J::Str(*pod, {"metadata", "uid"});
  while (true) {
    double rate = logs_.rate();
    out.clear();
    auto now = std::chrono::steady_clock::now();
    // Rate 0 is unthrottled, with up to 256 lines per pass and no sleep. Otherwise lines up to
    // elapsed seconds times rate, plus one, are due; at rate 10 after 2.5 s, lines through 26 have
    // been sent.
    if (rate <= 0) {
      for (int i = 0; i < 256; ++i)
        if (!append(logs_.Live(rp.ns, rp.name, container, seq++), std::chrono::system_clock::now())) break;
    } else {
      double elapsed = std::chrono::duration<double>(now - started).count();
      uint64_t due = static_cast<uint64_t>(elapsed * rate) + 1;
      while (seq <= due)
        if (!append(logs_.Live(rp.ns, rp.name, container, seq++), std::chrono::system_clock::now())) break;
    }
    if (!out.empty() && !ex.WriteChunk(out)) return;
    if (budget == 0) break;
    // About every 200 ms the pod is re-read. In throttled mode a pass that produced nothing also
    // writes an empty chunk, which notices a client that has gone away.
    if (now - last_check > std::chrono::milliseconds(200)) {
      last_check = now;
      // The log ends when the pod goes or is replaced.
      auto p = store_.Get("pods", rp.ns, rp.name);
      if (!p || J::Str(*p, {"metadata", "uid"}) != uid) break;
      if (rate > 0 && out.empty() && !ex.WriteChunk("")) return;
    }
    if (rate > 0) {
      // The sleep is the line interval capped at 50 ms: rate 2 sleeps 0.05 s, and rate 100 sleeps
      // 0.01 s.
      double wait = std::min(0.05, 1.0 / rate);
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
  }
  ex.EndChunked();
}

// Checks the pod, the container choice, the pod's phase and that the container is running, then
// hands off to exec_hook_; without a hook the reply is 400. Unlike logs, only regular containers
// are valid targets.
void ApiHandler::exec(Exchange& ex, const ResourcePath& rp, const Query& q) {
  if (rp.info->plural != "pods") {
    SendStatus(ex, 404, "NotFound", "the server could not find the requested resource");
    return;
  }
  auto pod = store_.Get("pods", rp.ns, rp.name);
  if (!pod) return notFound(ex, rp);
  std::vector<std::string> containers;
  if (auto* c = J::At(*pod, {"spec", "containers"}); c && c->is_array())
    for (auto& x : c->as_array()) containers.push_back(J::Str(x, {"name"}));
  std::string container = qget(q, "container");
  if (container.empty()) {
    if (containers.size() != 1) {
      std::string msg = "a container name must be specified for pod " + rp.name + ", choose one of: [";
      for (size_t i = 0; i < containers.size(); ++i) msg += (i ? " " : "") + containers[i];
      SendStatus(ex, 400, "BadRequest", msg + "]");
      return;
    }
    container = containers[0];
  }
  if (std::find(containers.begin(), containers.end(), container) == containers.end()) {
    SendStatus(ex, 400, "BadRequest", "container " + container + " is not valid for pod " + rp.name);
    return;
  }
  std::string phase = J::Str(*pod, {"status", "phase"});
  if (phase == "Succeeded" || phase == "Failed") {
    SendStatus(ex, 400, "BadRequest",
               "cannot exec into a container in a completed pod; current phase is " + phase);
    return;
  }
  // Only regular container statuses are searched; a container counts as running only when its
  // state has a running entry.
  bool running = false;
  if (auto* s = J::At(*pod, {"status", "containerStatuses"}); s && s->is_array())
    for (auto& x : s->as_array())
      if (J::Str(x, {"name"}) == container && J::At(x, {"state", "running"})) running = true;
  if (!running) {
    SendStatus(ex, 400, "BadRequest",
               "unable to upgrade connection: container not found (\"" + container + "\")");
    return;
  }
  if (!exec_hook_) {
    SendStatus(ex, 400, "BadRequest", "Upgrade request required");
    return;
  }
  exec_hook_(ex, *pod, container, q);
}

}  // namespace tavrin::sim
