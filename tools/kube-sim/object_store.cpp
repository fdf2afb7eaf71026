/*
 * Keeps every simulated API object as serialized JSON in per-resource tables ordered by
 * "namespace/name", all under one mutex. Each write (Put, PutSerialized, Update, Remove) raises
 * the shared resourceVersion counter, stamps it into the object's text, bumps that table's
 * generation and appends a watch event through record, which wakes waiters in EventsSince. Reads
 * hand out shared pointers to the stored text, so a copy a caller already holds stays intact when
 * the object is later replaced. List pages through the sorted keys, and CachedList builds
 * whole-list bodies that it reuses until the table's generation moves.
 */
#include "tools/kube-sim/object_store.h"

#include "tools/kube-sim/gzip_codec.h"

#include <cstring>

namespace tavrin::sim {
namespace json = boost::json;
namespace {

// Cap on the watch history; once it is exceeded, the oldest events are dropped and a watch
// starting before them gets false from EventsSince.
constexpr size_t kKeptEvents = 20000;

// Returns o[a] as a string, or o[a][b] when b is given and o[a] is an object; a missing key or
// non-string value yields an empty string, so callers cannot tell absent from empty.
std::string str(const json::object& o, const char* a, const char* b = nullptr) {
  const json::value* v = o.if_contains(a);
  if (b && v && v->is_object()) v = v->as_object().if_contains(b);
  if (v && v->is_string()) return std::string(v->as_string());
  return {};
}

// Pulls out the fields used for keys and selectors; non-string label values are skipped, and
// without metadata both ns and name stay empty, so the key becomes "/". text is left for the
// caller to set.
StoredObject describe(const json::object& obj) {
  StoredObject s;
  if (auto* md = obj.if_contains("metadata"); md && md->is_object()) {
    const auto& m = md->as_object();
    s.ns = str(m, "namespace");
    s.name = str(m, "name");
    if (auto* l = m.if_contains("labels"); l && l->is_object())
      for (const auto& [k, v] : l->as_object())
        if (v.is_string()) s.labels.emplace_back(std::string(k), std::string(v.as_string()));
  }
  s.phase = str(obj, "status", "phase");
  s.node_name = str(obj, "spec", "nodeName");
  return s;
}

}  // namespace

uint64_t ObjectStore::CurrentRV() {
  std::lock_guard lk(mu_);
  return rv_;
}

std::optional<json::object> ObjectStore::Get(const std::string& resource, const std::string& ns,
                                             const std::string& name) {
  // Reparses the stored text, so each call returns an independent object the caller may change.
  auto t = GetText(resource, ns, name);
  if (!t) return std::nullopt;
  return json::parse(*t).as_object();
}

std::shared_ptr<const std::string> ObjectStore::GetText(const std::string& resource,
                                                        const std::string& ns,
                                                        const std::string& name) {
  std::lock_guard lk(mu_);
  auto t = tables_.find(resource);
  if (t == tables_.end()) return nullptr;
  auto it = t->second.objects.find(Key(ns, name));
  if (it == t->second.objects.end()) return nullptr;
  return it->second.text;
}

// Callers must hold mu_. Example: with 20000 events kept, the next push drops the front event and
// oldest_event_rv_ takes its rv, which EventsSince uses to spot starting points that are too old.
// notify_all wakes every waiting watch, and each rechecks for its own resource.
void ObjectStore::record(const std::string& resource, const char* type, const StoredObject& o) {
  events_.push_back({rv_, resource, type, o.ns, o.name, o.text});
  while (events_.size() > kKeptEvents) {
    oldest_event_rv_ = events_.front().rv;
    events_.pop_front();
  }
  cv_.notify_all();
}

std::shared_ptr<const std::string> ObjectStore::Put(const std::string& resource, json::object obj,
                                                    bool created) {
  std::lock_guard lk(mu_);
  // The counter rises before serializing so the stored resourceVersion equals the rv of the event
  // recorded below.
  ++rv_;
  // kind and apiVersion are stripped so the stored text can be spliced into list bodies, whose
  // items carry neither.
  obj.erase("kind");
  obj.erase("apiVersion");
  // Any resourceVersion the caller sent is overwritten; Put does no conflict check.
  obj["metadata"].as_object()["resourceVersion"] = std::to_string(rv_);
  StoredObject s = describe(obj);
  s.text = std::make_shared<const std::string>(json::serialize(obj));
  auto& table = tables_[resource];
  auto key = Key(s.ns, s.name);
  bool existed = table.objects.count(key) > 0;
  table.objects[key] = s;
  ++table.generation;
  // A create flag or a key not yet in the table reports ADDED; replacing an existing key without
  // the flag reports MODIFIED.
  record(resource, (created || !existed) ? "ADDED" : "MODIFIED", s);
  return s.text;
}

void ObjectStore::PutSerialized(const std::string& resource, StoredObject meta, std::string text) {
  std::lock_guard lk(mu_);
  ++rv_;
  // Only the first placeholder is replaced; text without one is stored as it is, with no
  // resourceVersion filled in.
  size_t at = text.find(kResourceVersionMark);
  if (at != std::string::npos) text.replace(at, std::strlen(kResourceVersionMark), std::to_string(rv_));
  meta.text = std::make_shared<const std::string>(std::move(text));
  auto& table = tables_[resource];
  table.objects[Key(meta.ns, meta.name)] = meta;
  ++table.generation;
  // Reported as ADDED even when the key already existed.
  record(resource, "ADDED", meta);
}

ObjectStore::PutResult ObjectStore::Update(const std::string& resource, json::object& obj) {
  std::lock_guard lk(mu_);
  auto& table = tables_[resource];
  StoredObject s = describe(obj);
  auto it = table.objects.find(Key(s.ns, s.name));
  if (it == table.objects.end()) return PutResult::Missing;
  // Conflict compares the caller's metadata.resourceVersion string with the one in the stored
  // text; an empty or absent version skips the check. Example: stored "1005", sent "1004" gives
  // Conflict, and rv_ stays unchanged, as it does for Missing.
  std::string want = str(obj, "metadata", "resourceVersion");
  if (!want.empty()) {
    auto cur = json::parse(*it->second.text).as_object();
    if (str(cur, "metadata", "resourceVersion") != want) return PutResult::Conflict;
  }
  ++rv_;
  obj.erase("kind");
  obj.erase("apiVersion");
  obj["metadata"].as_object()["resourceVersion"] = std::to_string(rv_);
  s.text = std::make_shared<const std::string>(json::serialize(obj));
  it->second = s;
  ++table.generation;
  record(resource, "MODIFIED", s);
  return PutResult::Ok;
}

bool ObjectStore::Remove(const std::string& resource, const std::string& ns,
                         const std::string& name) {
  std::lock_guard lk(mu_);
  // tables_[resource] creates an empty table for an unknown resource; the lookup then fails and
  // returns false without touching rv_.
  auto& table = tables_[resource];
  auto it = table.objects.find(Key(ns, name));
  if (it == table.objects.end()) return false;
  // The DELETED event carries the object's last stored text.
  StoredObject s = std::move(it->second);
  table.objects.erase(it);
  ++table.generation;
  ++rv_;
  record(resource, "DELETED", s);
  return true;
}

ListPage ObjectStore::List(const std::string& resource, const std::string& ns,
                           const Filter& filter, int64_t limit, const std::string& after_key) {
  std::lock_guard lk(mu_);
  ListPage page;
  page.rv = rv_;
  auto t = tables_.find(resource);
  if (t == tables_.end()) return page;
  auto& objs = t->second.objects;
  // With after_key, the scan starts just after that key, which is the last item of the previous
  // page, so no item repeats. Without it but with ns, lower_bound(ns + "/") jumps to the first key
  // of that namespace.
  auto it = after_key.empty() ? objs.begin() : objs.upper_bound(after_key);
  if (!ns.empty() && after_key.empty()) it = objs.lower_bound(ns + "/");
  std::string last;
  for (; it != objs.end(); ++it) {
    const auto& o = it->second;
    if (!ns.empty() && o.ns != ns) {
      // Keys sort by namespace first, so once an object's namespace sorts after ns no later key
      // can match and the scan stops.
      if (o.ns > ns) break;
      continue;
    }
    if (filter && !filter(o)) continue;
    // The page counts as full only when one more matching item exists; continue_key is the last
    // returned key, and remaining counts matches from here on, this one included. Example: limit
    // 70 with 100 matches gives 70 items and remaining 30. With exactly 70 matches, continue_key
    // stays empty.
    if (limit > 0 && static_cast<int64_t>(page.items.size()) >= limit) {
      page.continue_key = last;
      // The real server only estimates this; counting the rest keeps tests exact.
      for (; it != objs.end(); ++it) {
        if (!ns.empty() && it->second.ns != ns) continue;
        if (!filter || filter(it->second)) ++page.remaining;
      }
      break;
    }
    page.items.push_back(o.text);
    last = it->first;
  }
  return page;
}

std::vector<json::object> ObjectStore::ListObjects(const std::string& resource,
                                                   const std::string& ns, const Filter& filter) {
  // A limit of 0 means no limit.
  ListPage p = List(resource, ns, filter, 0, "");
  std::vector<json::object> out;
  out.reserve(p.items.size());
  for (auto& t : p.items) out.push_back(json::parse(*t).as_object());
  return out;
}

std::shared_ptr<const std::string> ObjectStore::CachedList(const std::string& resource,
                                                           const std::string& ns,
                                                           const std::string& list_kind,
                                                           const std::string& api_version,
                                                           bool gzip) {
  std::unique_lock lk(mu_);
  auto& table = tables_[resource];
  auto& entry = table.cache[ns];
  // Reuse needs a plain body of the current generation; a gzip request with no cached gz drops
  // through to the compression below.
  if (entry.plain && entry.generation == table.generation) {
    if (!gzip) return entry.plain;
    if (entry.gz) return entry.gz;
  } else {
    std::string body;
    size_t total = 128;
    // The estimate counts every object in the table plus 128 bytes of framing and one comma each;
    // it only sizes the reservation.
    for (auto& [k, o] : table.objects) total += o.text->size() + 1;
    body.reserve(total);
    body += "{\"kind\":\"" + list_kind + "\",\"apiVersion\":\"" + api_version +
            "\",\"metadata\":{\"resourceVersion\":\"" + std::to_string(rv_) + "\"},\"items\":[";
    bool first = true;
    for (auto& [k, o] : table.objects) {
      if (!ns.empty() && o.ns != ns) continue;
      if (!first) body += ',';
      first = false;
      body += *o.text;
    }
    body += "]}\n";
    entry.plain = std::make_shared<const std::string>(std::move(body));
    // A rebuilt plain body makes any earlier gz stale.
    entry.gz.reset();
    entry.generation = table.generation;
    if (!gzip) return entry.plain;
  }
  auto plain = entry.plain;
  uint64_t gen = entry.generation;
  // Compression runs without the lock so other requests are not held up behind it.
  lk.unlock();
  auto gz = std::make_shared<const std::string>(GzipCodec::Compress(*plain));
  lk.lock();
  auto& again = tables_[resource].cache[ns];
  // The result is cached only if no other call rebuilt the entry meanwhile; it is returned either
  // way, since it matches the plain body this call saw.
  if (again.generation == gen && again.plain == plain) again.gz = gz;
  return gz;
}

bool ObjectStore::EventsSince(const std::string& resource, uint64_t since,
                              std::chrono::milliseconds wait, std::vector<WatchEvent>& out) {
  std::unique_lock lk(mu_);
  // A since older than the kept history is refused only when an event after it was dropped.
  // Example: front rv 1501 and oldest_event_rv_ 1500; since 1499 fails because 1500 < 1501, while
  // since 1500 goes on.
  if (since < oldest_event_rv_ && !events_.empty() && since + 1 < events_.front().rv) return false;
  auto collect = [&] {
    // Walks from newest to oldest until rv <= since and inserts matches at the front, so out ends
    // up in ascending rv order.
    for (auto it = events_.rbegin(); it != events_.rend() && it->rv > since; ++it)
      if (it->resource == resource) out.insert(out.begin(), *it);
    return !out.empty();
  };
  if (collect()) return true;
  // The predicate reruns collect on each wakeup; on timeout out may be empty, yet the result is
  // still true.
  cv_.wait_for(lk, wait, [&] { return collect(); });
  return true;
}

}  // namespace tavrin::sim
