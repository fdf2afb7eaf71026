/*
 * Writes the cluster as a JSON object holding its escaped context name.
 */
#include "backend/types/cluster.h"

#include "backend/types/envelope.h"

namespace tavrin::types {

void Cluster::AppendJson(std::string& out) const {
  out.append(R"({"contextName":)");
  Envelope::AppendJsonString(out, ContextName);
  out.push_back('}');
}

}  // namespace tavrin::types
