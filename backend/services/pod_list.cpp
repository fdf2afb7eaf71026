/*
 * Decodes a PodList JSON body with simdjson's on-demand parser into each pod's name and its
 * container and init-container names, in document order. A missing metadata name, spec, container
 * list or container name reads as empty. Malformed JSON or a field of the wrong type returns an
 * error prefixed "decoding the pod list".
 */
#include "backend/services/pod_list.h"

#include <simdjson.h>

namespace tavrin::services {
namespace {

kube::Error decodeError(simdjson::error_code ec) {
  return kube::MakeError(std::string("decoding the pod list: ") + simdjson::error_message(ec));
}

simdjson::error_code readNames(simdjson::ondemand::object spec, std::string_view key,
                               std::vector<std::string>& out) {
  simdjson::ondemand::array arr;
  auto err = spec.find_field_unordered(key).get_array().get(arr);
  // An absent list leaves out unchanged and is not an error.
  if (err == simdjson::NO_SUCH_FIELD) return simdjson::SUCCESS;
  if (err) return err;
  for (auto entry : arr) {
    simdjson::ondemand::object c;
    if (auto e = entry.get_object().get(c)) return e;
    std::string_view name;
    auto e = c.find_field_unordered("name").get_string().get(name);
    // A container without a name is still recorded as an empty string, so positions keep matching
    // spec order.
    if (e && e != simdjson::NO_SUCH_FIELD) return e;
    out.emplace_back(name);
  }
  return simdjson::SUCCESS;
}

}  // namespace

kube::Result<std::vector<PodContainers>> ParsePodList(const std::string& body) {
  // Parse in place when the body already has simdjson's padding after it, else copy once.
  simdjson::padded_string copy;
  simdjson::padded_string_view view;
  // The view may read up to capacity, so parsing in place needs at least SIMDJSON_PADDING spare
  // bytes after the text.
  if (body.capacity() >= body.size() + simdjson::SIMDJSON_PADDING) {
    view = simdjson::padded_string_view(body.data(), body.size(), body.capacity());
  } else {
    copy = simdjson::padded_string(body);
    view = copy;
  }
  // One parser per thread is reused across calls; the string_views it yields die when it next
  // iterates, which is why names are copied into std::string.
  thread_local simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(view).get(doc)) return decodeError(e);
  std::vector<PodContainers> pods;
  simdjson::ondemand::array items;
  auto err = doc.find_field_unordered("items").get_array().get(items);
  // A missing items field or a non-array one such as null yields an empty list.
  if (err == simdjson::NO_SUCH_FIELD || err == simdjson::INCORRECT_TYPE) return pods;  // "items": null
  if (err) return decodeError(err);
  for (auto item : items) {
    simdjson::ondemand::object obj;
    if (auto e = item.get_object().get(obj)) return decodeError(e);
    PodContainers pod;
    std::string_view name;
    if (auto e = obj.find_field_unordered("metadata")["name"].get_string().get(name)) {
      if (e != simdjson::NO_SUCH_FIELD) return decodeError(e);
    }
    pod.name = std::string(name);
    simdjson::ondemand::object spec;
    auto se = obj.find_field_unordered("spec").get_object().get(spec);
    if (!se) {
      if (auto e = readNames(spec, "containers", pod.containers)) return decodeError(e);
      if (auto e = readNames(spec, "initContainers", pod.init_containers)) return decodeError(e);
    } else if (se != simdjson::NO_SUCH_FIELD) {
      return decodeError(se);
    }
    pods.push_back(std::move(pod));
  }
  return pods;
}

}  // namespace tavrin::services
