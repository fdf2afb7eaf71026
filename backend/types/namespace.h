#pragma once
#include <string>
#include <string_view>

namespace tavrin::types {

// A namespace as the page sees it: only its object metadata, kept as the API server's JSON
// text; spec and status are dropped.
struct Namespace {
  std::string_view Metadata;  // one JSON object; empty means no metadata was sent

  // {"metadata":{...}}; "metadata" is written even when empty.
  void AppendJson(std::string& out) const;
};

}  // namespace tavrin::types
