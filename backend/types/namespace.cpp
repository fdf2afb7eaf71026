/*
 * Writes {"metadata":...}, using an empty object when Metadata is empty.
 */
#include "backend/types/namespace.h"

namespace tavrin::types {

void Namespace::AppendJson(std::string& out) const {
  out.append(R"({"metadata":)");
  out.append(Metadata.empty() ? std::string_view("{}") : Metadata);
  out.push_back('}');
}

}  // namespace tavrin::types
