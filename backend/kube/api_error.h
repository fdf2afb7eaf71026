#pragma once
#include <string>
#include <string_view>

#include "backend/kube/kube_error.h"

namespace tavrin::kube {

// Turns failed HTTP answers and transport failures into errors worded like the
// Kubernetes Go client's, so users see the texts they know from kubectl.
class ApiError {
 public:
  // A non-2xx answer: the Status object's message when the body is one, else the
  // client's fixed wording for the code.
  static Error FromResponse(int status, std::string_view body);

  // `Get "https://host/path": <what>`, Go's url.Error form. The URL never carries a secret.
  static Error Transport(std::string_view method, std::string_view url, std::string_view what);

  // "1m30s"-style duration as Go prints it, for time-out texts.
  static std::string GoDuration(long long milliseconds);
};

}  // namespace tavrin::kube
