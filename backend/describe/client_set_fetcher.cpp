/*
 * Adapts a client set to the ObjectFetcher interface. Get and List pass the call to the client and
 * hand its response to ParseBody for JSON, and OverClientSet wraps a shared client in this
 * adapter.
 */
#include "backend/describe/object_fetcher.h"

namespace tavrin::describe {
namespace {

class ClientSetFetcher : public ObjectFetcher {
 public:
  explicit ClientSetFetcher(std::shared_ptr<kube::ClientSet> client) : client_(std::move(client)) {}

  kube::Result<json::value> Get(const kube::ResourceKind& kind, std::string_view ns,
                                std::string_view name) override {
    return ParseBody(client_->Get(kind, ns, name));
  }

  kube::Result<json::value> List(const kube::ResourceKind& kind, std::string_view ns,
                                 std::string_view labelSelector) override {
    kube::ListOptions opts;
    // The selector is copied into the list options unchanged.
    opts.label_selector = std::string(labelSelector);
    return ParseBody(client_->List(kind, ns, opts));
  }

 private:
  std::shared_ptr<kube::ClientSet> client_;
};

}  // namespace

std::shared_ptr<ObjectFetcher> ObjectFetcher::OverClientSet(std::shared_ptr<kube::ClientSet> client) {
  return std::make_shared<ClientSetFetcher>(std::move(client));
}

}  // namespace tavrin::describe
