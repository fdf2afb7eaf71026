#pragma once
// Reading the small files a kubeconfig names (the file itself, token files), with errors
// worded like the Kubernetes client's ("open PATH: no such file or directory").

#include <string>

#include "backend/kube/kube_error.h"

namespace tavrin::kube {

// strerror's text with a lower-case first letter, as Go's syscall errors read.
std::string ErrnoText(int err);

Result<std::string> ReadFileText(const std::string& path);

}  // namespace tavrin::kube
