/*
 * Declares the request handler for the simulated Kubernetes API. Handle is the only public entry
 * for a request, and the private helpers pass a ResourcePath between them that carries the
 * resource, namespace, name and subresource. The handler keeps references to the object store, the
 * cluster controller and the log source, so all three must outlive it. Exec requests are passed to
 * a hook that the caller installs. The static status helpers and WithKind can be used without an
 * instance.
 */
#pragma once
#include <boost/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tools/kube-sim/cluster_controller.h"
#include "tools/kube-sim/exchange.h"
#include "tools/kube-sim/log_source.h"
#include "tools/kube-sim/object_store.h"
#include "tools/kube-sim/resource_table.h"

namespace tavrin::sim {

// A parsed resource path: /api/v1/namespaces/NS/pods/NAME/log and its siblings.
struct ResourcePath {
  // Non-owning pointer into resource information. It is null by default.
  const ResourceInfo* info = nullptr;
  std::string ns;
  std::string name;
  // Subresource segment that follows the name, such as log in the path above. It is empty by
  // default.
  std::string sub;
  bool legacy_watch = false;
};

// The Kubernetes API: discovery, CRUD, watch, logs. Exec is passed to exec_hook.
class ApiHandler {
 public:
  using Query = std::map<std::string, std::string>;
  using ExecHook = std::function<void(Exchange&, const boost::json::object& pod,
                                      const std::string& container, const Query& q)>;

  // Keeps references to store, controller and logs rather than copies, so the caller owns their
  // lifetime.
  ApiHandler(ObjectStore& store, ClusterController& controller, LogSource& logs, int port);
  // The hook is moved in. A later call replaces the earlier hook.
  void set_exec_hook(ExecHook h) { exec_hook_ = std::move(h); }
  void Handle(Exchange& ex);

  // Builds the body of a Status object from the code, reason and message. The details argument
  // defaults to an empty object.
  static boost::json::object StatusBody(int code, const std::string& reason,
                                        const std::string& message,
                                        boost::json::object details = {});
  static void SendStatus(Exchange& ex, int code, const std::string& reason,
                         const std::string& message, boost::json::object details = {});
  // The stored text with kind and apiVersion in front, as the API server writes objects.
  static std::string WithKind(const ResourceInfo& info, const std::string& text);

 private:
  bool discovery(Exchange& ex, const std::vector<std::string>& segs);
  bool parsePath(const std::vector<std::string>& segs, ResourcePath& rp, bool& bad);
  bool authorize(Exchange& ex, const ResourcePath& rp, const std::string& verb);
  void list(Exchange& ex, const ResourcePath& rp, const Query& q);
  void watch(Exchange& ex, const ResourcePath& rp, const Query& q);
  void get(Exchange& ex, const ResourcePath& rp, const Query& q);
  void create(Exchange& ex, const ResourcePath& rp, const Query& q);
  void update(Exchange& ex, const ResourcePath& rp);
  void patch(Exchange& ex, const ResourcePath& rp);
  void storeUpdate(Exchange& ex, const ResourcePath& rp, const boost::json::object& cur, boost::json::object& obj);
  void remove(Exchange& ex, const ResourcePath& rp, const Query& q);
  void logs(Exchange& ex, const ResourcePath& rp, const Query& q);
  void exec(Exchange& ex, const ResourcePath& rp, const Query& q);
  bool buildFilter(Exchange& ex, const ResourcePath& rp, const Query& q, ObjectStore::Filter& f);
  void notFound(Exchange& ex, const ResourcePath& rp);
  bool parseBody(Exchange& ex, boost::json::object& out);
  void sendObject(Exchange& ex, unsigned status, const ResourcePath& rp, const std::string& text,
                  const Query& q);

  // This reference and the two below it are non-owning and are bound once in the constructor.
  ObjectStore& store_;
  ClusterController& controller_;
  LogSource& logs_;
  int port_;
  // Stays empty until set_exec_hook is called.
  ExecHook exec_hook_;
};

}  // namespace tavrin::sim
