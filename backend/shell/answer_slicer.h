#pragma once
// Turns a bridge answer into the script calls that hand it to the page. A small envelope goes
// whole as one single-argument call; a large one is cut between the elements of its `data`
// array into slices of about slice_bytes, each its own call, so that no single script
// conversion holds the GTK main loop for long.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

class AnswerSlicer {
 public:
  static constexpr std::size_t kDefaultSliceBytes = 1 << 20;

  explicit AnswerSlicer(std::size_t slice_bytes = kDefaultSliceBytes) : slice_bytes_(slice_bytes) {}

  // envelope may be grown (capacity only) for the parser's padding.
  std::vector<std::string> Resolve(std::uint64_t id, std::string& envelope) const;
  static std::string Reject(std::uint64_t id, std::string_view error);

 private:
  std::size_t slice_bytes_;
};

}  // namespace tavrin::shell
