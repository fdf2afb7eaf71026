// The describer of each kind fed arbitrary JSON: byte 0 picks the kind; the rest is the object
// that every read answers with (and, as the only item, every list), so the related-object
// paths (replica sets, pods of a selector, services of an ingress) see it too.
#include <boost/json/parse.hpp>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "backend/describe/kind_describers.h"

namespace json = boost::json;
using namespace tavrin;

namespace {

class EchoFetcher : public describe::ObjectFetcher {
 public:
  explicit EchoFetcher(json::value v) : v_(std::move(v)) {}
  kube::Result<json::value> Get(const kube::ResourceKind&, std::string_view, std::string_view) override {
    if (++reads_ % 3 == 0) return kube::MakeError("not found", 404, "NotFound");
    return v_;
  }
  kube::Result<json::value> List(const kube::ResourceKind&, std::string_view, std::string_view) override {
    json::object o;
    o["items"] = json::array{v_, v_};
    return json::value(std::move(o));
  }

 private:
  json::value v_;
  int reads_ = 0;
};

constexpr std::pair<const char*, const char*> kKinds[] = {
    {"", "Pod"}, {"apps", "Deployment"}, {"apps", "StatefulSet"}, {"", "ConfigMap"}, {"networking.k8s.io", "Ingress"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto [group, kind] = kKinds[data[0] % std::size(kKinds)];
  boost::system::error_code ec;
  json::value v = json::parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), ec);
  if (ec) return 0;
  auto d = describe::DescriberOver(group, kind, std::make_shared<EchoFetcher>(std::move(v)));
  if (!d) std::abort();
  auto text = d->Describe("ns", "obj");
  if (!text && text.error().message.empty()) std::abort();
  return 0;
}
