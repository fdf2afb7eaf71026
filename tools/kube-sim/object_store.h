#pragma once
#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/kube-sim/label_selector.h"

namespace tavrin::sim {

struct StoredObject {
  std::string ns;
  std::string name;
  Labels labels;
  std::string phase;       // pods only, for field selectors
  std::string node_name;   // pods only
  std::shared_ptr<const std::string> text;  // serialized, without kind/apiVersion
};

struct WatchEvent {
  uint64_t rv = 0;
  std::string resource;  // store key ("pods", "deployments.apps")
  std::string type;      // ADDED, MODIFIED, DELETED
  std::string ns;
  std::string name;
  std::shared_ptr<const std::string> text;
};

struct ListPage {
  std::vector<std::shared_ptr<const std::string>> items;
  uint64_t rv = 0;
  std::string continue_key;  // key of the last item when more remain
  int64_t remaining = 0;
};

// All objects, keyed by resource ("pods", "deployments.apps") and "namespace/name" so lists come
// out in the API server's key order. Thread-safe; every change gets a fresh resourceVersion.
class ObjectStore {
 public:
  using Filter = std::function<bool(const StoredObject&)>;

  uint64_t CurrentRV();
  std::optional<boost::json::object> Get(const std::string& resource, const std::string& ns,
                                         const std::string& name);
  std::shared_ptr<const std::string> GetText(const std::string& resource, const std::string& ns,
                                             const std::string& name);
  // Stores obj (sets metadata.resourceVersion). Returns the stored text.
  std::shared_ptr<const std::string> Put(const std::string& resource, boost::json::object obj,
                                         bool created);
  // Stores obj only when its resourceVersion equals the stored one (or when empty).
  enum class PutResult { Ok, Conflict, Missing };
  PutResult Update(const std::string& resource, boost::json::object& obj);
  // Bulk loading: stores an already serialized object whose text holds the placeholder
  // kResourceVersionMark where its resourceVersion goes. meta carries ns, name and labels.
  static constexpr const char* kResourceVersionMark = "@@RV@@";
  void PutSerialized(const std::string& resource, StoredObject meta, std::string text);
  bool Remove(const std::string& resource, const std::string& ns, const std::string& name);

  ListPage List(const std::string& resource, const std::string& ns, const Filter& filter,
                int64_t limit, const std::string& after_key);
  std::vector<boost::json::object> ListObjects(const std::string& resource, const std::string& ns,
                                               const Filter& filter = {});
  // Whole-list body (kind, apiVersion, items) for unfiltered lists, cached until the resource
  // changes; with gzip, the compressed form (cached too).
  std::shared_ptr<const std::string> CachedList(const std::string& resource, const std::string& ns,
                                                const std::string& list_kind,
                                                const std::string& api_version, bool gzip);

  // Events with rv > since for a resource; waits up to `wait` for at least one.
  // Returns false when `since` is older than the kept history (410 Gone).
  bool EventsSince(const std::string& resource, uint64_t since, std::chrono::milliseconds wait,
                   std::vector<WatchEvent>& out);

  static std::string Key(const std::string& ns, const std::string& name) {
    return ns + "/" + name;
  }

 private:
  struct CacheEntry {
    uint64_t generation = 0;
    std::shared_ptr<const std::string> plain;
    std::shared_ptr<const std::string> gz;
  };
  struct Table {
    std::map<std::string, StoredObject> objects;
    uint64_t generation = 0;
    std::map<std::string, CacheEntry> cache;  // by namespace ("" = all)
  };
  void record(const std::string& resource, const char* type, const StoredObject& o);

  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Table> tables_;
  uint64_t rv_ = 1000;
  std::deque<WatchEvent> events_;
  uint64_t oldest_event_rv_ = 1000;
};

}  // namespace tavrin::sim
