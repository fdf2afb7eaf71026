#pragma once
// The describer of each kind, over any ObjectFetcher; DescriberFor builds them over a
// fresh client set.

#include <memory>
#include <string_view>

#include "backend/describe/describer.h"
#include "backend/describe/object_fetcher.h"

namespace tavrin::describe {

// nullptr when no describer serves (group, kind).
std::unique_ptr<Describer> DescriberOver(std::string_view group, std::string_view kind,
                                         std::shared_ptr<ObjectFetcher> fetcher);
bool HasDescriber(std::string_view group, std::string_view kind);

}  // namespace tavrin::describe
