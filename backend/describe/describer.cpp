/*
 * Builds the describer for a kind over a fresh client set made from the given REST config.
 */
#include "backend/describe/describer.h"

#include "backend/describe/kind_describers.h"
#include "backend/describe/object_fetcher.h"
#include "backend/kube/client_set.h"

namespace tavrin::describe {

std::unique_ptr<Describer> DescriberFor(std::string_view group, std::string_view kind,
                                        const kube::RestConfig& config) {
  // Checked first, so an unsupported kind builds no client.
  if (!HasDescriber(group, kind)) return nullptr;
  auto client = kube::ClientSet::Create(config);
  if (!client) return nullptr;
  return DescriberOver(group, kind, ObjectFetcher::OverClientSet(std::move(*client)));
}

}  // namespace tavrin::describe
