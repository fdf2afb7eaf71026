#include "backend/shell/answer_slicer.h"

#include <simdjson.h>

#include <boost/json.hpp>

namespace tavrin::shell {

namespace ondemand = simdjson::ondemand;

namespace {

std::string whole(std::uint64_t id, std::string_view envelope) {
  std::string s;
  s.reserve(envelope.size() + 48);
  s += "window.__tavrin.resolve({\"id\":";
  s += std::to_string(id);
  s += ",\"env\":";
  s += envelope;
  s += "})";
  return s;
}

// Raw text of one array element, whatever its type.
simdjson::error_code elementSpan(ondemand::value el, std::string_view& raw) {
  ondemand::json_type t;
  if (auto e = el.type().get(t)) return e;
  if (t == ondemand::json_type::object) {
    ondemand::object o;
    if (auto e = el.get_object().get(o)) return e;
    return o.raw_json().get(raw);
  }
  if (t == ondemand::json_type::array) {
    ondemand::array a;
    if (auto e = el.get_array().get(a)) return e;
    return a.raw_json().get(raw);
  }
  raw = el.raw_json_token();
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
    raw.remove_suffix(1);
  }
  return simdjson::SUCCESS;
}

}  // namespace

std::vector<std::string> AnswerSlicer::Resolve(std::uint64_t id, std::string& envelope) const {
  std::vector<std::string> out;
  if (envelope.size() <= slice_bytes_) {
    out.push_back(whole(id, envelope));
    return out;
  }
  const std::size_t len = envelope.size();
  if (envelope.capacity() < len + simdjson::SIMDJSON_PADDING) envelope.reserve(len + simdjson::SIMDJSON_PADDING);

  thread_local ondemand::parser parser;
  // First pass: where the data array lies in the envelope.
  std::string_view data_span;
  {
    ondemand::document doc;
    ondemand::array arr;
    if (parser.iterate(simdjson::padded_string_view(envelope.data(), len, envelope.capacity())).get(doc) ||
        doc["data"].get_array().get(arr) || arr.raw_json().get(data_span)) {
      out.push_back(whole(id, envelope));
      return out;
    }
  }
  const std::size_t begin = static_cast<std::size_t>(data_span.data() - envelope.data());
  const std::size_t end = begin + data_span.size();

  // Second pass: the elements, inside the same padded buffer.
  std::vector<std::string_view> elements;
  {
    ondemand::document doc;
    ondemand::array arr;
    if (parser.iterate(simdjson::padded_string_view(envelope.data() + begin, data_span.size(),
                                                    envelope.capacity() - begin))
            .get(doc) ||
        doc.get_array().get(arr)) {
      out.push_back(whole(id, envelope));
      return out;
    }
    for (auto item : arr) {
      ondemand::value el;
      std::string_view raw;
      if (item.get(el) || elementSpan(el, raw)) {
        out.clear();
        out.push_back(whole(id, envelope));
        return out;
      }
      elements.push_back(raw);
    }
  }

  const std::string id_text = std::to_string(id);
  const std::string head = "window.__tavrin.part({\"id\":" + id_text + ",\"items\":[";
  std::string slice;
  auto flush = [&] {
    slice += "]})";
    out.push_back(std::move(slice));
    slice.clear();
  };
  for (const auto& el : elements) {
    if (slice.empty()) {
      slice.reserve(slice_bytes_ + el.size() + head.size() + 8);
      slice += head;
    } else {
      slice += ',';
    }
    slice += el;
    if (slice.size() >= slice_bytes_) flush();
  }
  if (!slice.empty()) flush();

  std::string tail = "window.__tavrin.end({\"id\":" + id_text + ",\"env\":";
  tail.append(envelope, 0, begin);
  tail += "[]";
  tail.append(envelope, end, len - end);
  tail += "})";
  out.push_back(std::move(tail));
  return out;
}

std::string AnswerSlicer::Reject(std::uint64_t id, std::string_view error) {
  std::string s = "window.__tavrin.reject({\"id\":" + std::to_string(id) + ",\"error\":";
  s += boost::json::serialize(boost::json::string(error));
  s += "})";
  return s;
}

}  // namespace tavrin::shell
