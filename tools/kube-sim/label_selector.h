#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::sim {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Kubernetes label selector: equality (=, ==, !=) and set-based (in, notin, exists, !exists).
class LabelSelector {
 public:
  // Returns false and sets error (the API server's wording) on a malformed selector.
  bool Parse(std::string_view text, std::string& error);
  bool Matches(const Labels& labels) const;
  bool empty() const { return reqs_.empty(); }

 private:
  enum class Op { Equals, NotEquals, In, NotIn, Exists, NotExists };
  struct Req {
    std::string key;
    Op op;
    std::vector<std::string> values;
  };
  std::vector<Req> reqs_;
};

}  // namespace tavrin::sim
