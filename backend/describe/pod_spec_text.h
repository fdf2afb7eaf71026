#pragma once
// The parts of a description that come from a pod spec: containers, volumes, the pod
// template of a workload, resources, the QoS class and volume claim templates.

#include <string>
#include <string_view>

#include "backend/describe/json_access.h"
#include "backend/describe/prefix_writer.h"

namespace tavrin::describe {

// containers: the spec's array; statuses: the matching status array or nullptr (templates);
// pod: the whole pod for resolving field references, or nullptr.
void WriteContainers(PrefixWriter& w, std::string_view label, const json::value* containers,
                     const json::value* statuses, const json::value* pod, std::string_view space);
void WriteVolumes(PrefixWriter& w, const json::value* volumes, std::string_view space);
void WriteResources(PrefixWriter& w, const json::value* resources, int level);
void WritePodTemplate(PrefixWriter& w, const json::value* tmpl);
void WriteVolumeClaimTemplates(PrefixWriter& w, const json::value* templates);
// "Guaranteed", "Burstable" or "BestEffort" from the containers' requests and limits.
std::string ComputeQosClass(const json::value* podSpec);

}  // namespace tavrin::describe
