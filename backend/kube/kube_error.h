#pragma once
// Errors of the Kubernetes client travel as values. The message reads like the API
// server's own Status message when the server sent one, else a transport description.
// It never holds a secret (token, key, password, certificate data).

#include <boost/assert/source_location.hpp>
#include <boost/system/result.hpp>
#include <stdexcept>
#include <string>

namespace tavrin::kube {

struct Error {
  int code = 0;         // HTTP status from the API server; 0 for a transport failure
  std::string reason;   // Status.reason ("NotFound", "Forbidden", "Conflict", ...) when sent
  std::string message;  // Status.message, or e.g. "dial tcp 127.0.0.1:1: connect: connection refused"
};

// boost::system::result needs this to report value() on an error; callers test first.
[[noreturn]] inline void throw_exception_from_error(const Error& e, const boost::source_location&) {
  throw std::runtime_error(e.message);
}

template <class T>
using Result = boost::system::result<T, Error>;

inline Error MakeError(std::string message, int code = 0, std::string reason = {}) {
  return Error{code, std::move(reason), std::move(message)};
}

}  // namespace tavrin::kube
