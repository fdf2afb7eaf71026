// The kubeconfig loader (YAML, and JSON as YAML) and the client configuration built from each
// context. Paths inside the file are blanked before the build: the fuzzer would otherwise
// name /dev/zero or a FIFO as a token file, which is the user's own doing, not a fault.
// Secrets of a parsed file must never show in an error text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "backend/kube/kubeconfig.h"
#include "backend/kube/rest_config_builder.h"

using namespace tavrin::kube;

namespace {

// Only secrets that could not be part of a fixed message: 12+ characters with a digit.
void mustNotLeak(const std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets) {
    if (s.size() < 12 || s.find_first_of("0123456789") == std::string::npos) continue;
    if (text.find(s) != std::string::npos) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = Kubeconfig::Parse(text, "fuzz.yaml");
  if (!parsed) {
    if (parsed.error().message.empty()) std::abort();
    return 0;
  }
  Kubeconfig cfg = std::move(*parsed);
  std::vector<std::string> secrets;
  for (auto& [name, c] : cfg.clusters) c.certificate_authority.clear();
  for (auto& [name, u] : cfg.users) {
    u.client_certificate.clear();
    u.client_key.clear();
    u.token_file.clear();
    for (const std::string* s : {&u.token, &u.password, &u.client_key_data}) {
      if (s->find_first_of(" \n:/") == std::string::npos) secrets.push_back(*s);
    }
  }
  // A secret written more than once (also as a name or an address, say) may show up legitimately.
  std::erase_if(secrets, [&](const std::string& secret) {
    auto first = text.find(secret);
    return first == std::string::npos || text.find(secret, first + 1) != std::string::npos;
  });

  (void)cfg.FindCluster(cfg.current_context);
  (void)cfg.FindUser(cfg.current_context);
  (void)cfg.FindContext(cfg.current_context);
  std::size_t built = 0;
  for (const auto& [name, ctx] : cfg.contexts) {
    if (++built > 8) break;
    auto rc = RestConfigBuilder::Build(cfg, name, {ctx.cluster, ctx.user, ctx.namespace_});
    if (!rc) mustNotLeak(rc.error().message, secrets);
  }
  auto current = RestConfigBuilder::Build(cfg, "");
  if (!current) mustNotLeak(current.error().message, secrets);
  return 0;
}
