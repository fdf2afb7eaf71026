/*
 * Chooses the kubeconfig path from KUBECONFIG, or else from the platform's home variable plus
 * "/.kube/config.yaml". The environment lookup is passed in so callers can supply their own.
 */
#include "main/kubeconfig_path.h"

#include <cstdlib>

namespace tavrin {

KubeconfigPath::Choice KubeconfigPath::HomeDir(const Getenv& getenv) {
#ifdef _WIN32
  const char* var = "USERPROFILE";
  const char* missing = "%userprofile% is not defined";
#else
  const char* var = "HOME";
  const char* missing = "$HOME is not defined";
#endif
  auto home = getenv(var);
  if (!home || home->empty()) return {false, "", missing};
  return {true, *home, ""};
}

KubeconfigPath::Choice KubeconfigPath::Choose(const Getenv& getenv) {
  // A set KUBECONFIG is used even when empty, whereas an empty home variable counts as missing.
  if (auto env = getenv("KUBECONFIG")) return {true, *env, ""};
  Choice home = HomeDir(getenv);
  if (!home.ok) return home;
  return {true, home.path + "/.kube/config.yaml", ""};
}

KubeconfigPath::Choice KubeconfigPath::Choose() {
  // Turns a null from std::getenv into nullopt.
  return Choose([](const std::string& name) -> std::optional<std::string> {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

}  // namespace tavrin
