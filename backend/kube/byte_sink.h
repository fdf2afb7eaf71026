#pragma once
#include <cstddef>
#include <span>

namespace tavrin::kube {

// Where decoded body bytes go. Writers ask for room first, so data can be produced
// straight into its final place (inflate writes into the output buffer, no staging copy).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // At least min_size writable bytes; valid until the next Commit.
  virtual std::span<char> Prepare(std::size_t min_size) = 0;
  virtual void Commit(std::size_t n) = 0;
};

}  // namespace tavrin::kube
