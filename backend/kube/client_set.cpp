#include "backend/kube/client_set.h"

namespace tavrin::kube {

class ClientSet::Impl {
 public:
  explicit Impl(RestConfig c) : config_(std::move(c)) {}
  RestConfig config_;
};

namespace {
Error notImplemented() { return MakeError("not implemented"); }
}  // namespace

Result<std::shared_ptr<ClientSet>> ClientSet::Create(const RestConfig& config) {
  return std::shared_ptr<ClientSet>(new ClientSet(std::make_unique<Impl>(config)));
}

ClientSet::ClientSet(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ClientSet::~ClientSet() = default;

Result<std::string> ClientSet::List(const ResourceKind&, std::string_view, const ListOptions&) {
  return notImplemented();
}
Result<std::string> ClientSet::Get(const ResourceKind&, std::string_view, std::string_view) {
  return notImplemented();
}
Result<std::string> ClientSet::Update(const ResourceKind&, std::string_view, std::string_view,
                                      std::string_view) {
  return notImplemented();
}
Result<void> ClientSet::Delete(const ResourceKind&, std::string_view, std::string_view,
                               std::string_view) {
  return notImplemented();
}
Result<std::unique_ptr<LogStream>> ClientSet::StreamLogs(std::string_view, std::string_view,
                                                         const LogOptions&) {
  return notImplemented();
}
Result<std::unique_ptr<ExecStream>> ClientSet::Exec(std::string_view, std::string_view,
                                                    const ExecOptions&) {
  return notImplemented();
}
const RestConfig& ClientSet::config() const { return impl_->config_; }

}  // namespace tavrin::kube
