#pragma once
// Which kubeconfig file to read: KUBECONFIG when present, taken whole (one path, even empty),
// else the home folder joined with ".kube/config.yaml" by forward slashes.

#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class KubeconfigPath {
 public:
  // Looks an environment variable up: nothing when it is absent.
  using Getenv = std::function<std::optional<std::string>(const std::string&)>;

  struct Choice {
    bool ok = false;
    std::string path;   // when ok
    std::string error;  // when the home folder cannot be determined
  };

  static Choice Choose(const Getenv& getenv);
  static Choice Choose();  // the process environment

  // The user's home folder: HOME (USERPROFILE on Windows); an error text when unset or empty.
  static Choice HomeDir(const Getenv& getenv);
};

}  // namespace tavrin
