#include "backend/shell/answer_slicer.h"

#include <simdjson.h>

#include <array>

#include "backend/types/utf8.h"

namespace tavrin::shell {

namespace ondemand = simdjson::ondemand;

namespace {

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

// Bytes that cannot be copied into the literal as they are: its quote and the backslash,
// controls, and every non-ASCII byte (checked as UTF-8, and U+2028/U+2029 end a line in older
// engines).
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '\'' || c == '\\' || c >= 0x80;
  return t;
}();

}  // namespace

void AnswerSlicer::AppendLiteral(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  const auto* run = p;  // start of the bytes not yet copied
  auto copyRun = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
  while (p < end) {
    const unsigned char c = *p;
    if (!kSpecial[c]) {
      ++p;
      continue;
    }
    if (c < 0x80) {
      copyRun();
      switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
      }
      run = ++p;
      continue;
    }
    std::size_t bad = 0;
    const std::size_t n = types::Utf8SequenceLength(p, static_cast<std::size_t>(end - p), bad);
    if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      copyRun();
      out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
      p += 3;
      run = p;
    } else if (n == 0) {
      copyRun();
      out += "\xEF\xBF\xBD";
      p += bad;
      run = p;
    } else {
      p += n;
    }
  }
  copyRun();
}

AnswerSlicer::AnswerSlicer(std::uint64_t id, std::string envelope, std::size_t slice_bytes)
    : id_(id), envelope_(std::move(envelope)) {
  if (envelope_.size() > slice_bytes) findCuts(slice_bytes);
}

void AnswerSlicer::findCuts(std::size_t slice_bytes) {
  // The scan only has to find where elements begin and end; it does not vouch for the text,
  // which the page parses. Whatever the scan cannot follow goes whole and is judged there.
  const std::size_t len = envelope_.size();
  if (envelope_.capacity() < len + simdjson::SIMDJSON_PADDING) envelope_.reserve(len + simdjson::SIMDJSON_PADDING);

  thread_local ondemand::parser parser;
  // First pass: where the data array lies in the envelope.
  std::string_view data_span;
  {
    ondemand::document doc;
    ondemand::array arr;
    if (parser.iterate(simdjson::padded_string_view(envelope_.data(), len, envelope_.capacity())).get(doc) ||
        doc["data"].get_array().get(arr) || arr.raw_json().get(data_span)) {
      return;
    }
  }
  const std::size_t begin = static_cast<std::size_t>(data_span.data() - envelope_.data());

  // Second pass: the elements, inside the same padded buffer, grouped into parts as they come.
  ondemand::document doc;
  ondemand::array arr;
  if (parser.iterate(simdjson::padded_string_view(envelope_.data() + begin, data_span.size(),
                                                  envelope_.capacity() - begin))
          .get(doc) ||
      doc.get_array().get(arr)) {
    return;
  }
  bool open = false;  // whether the last part still takes elements
  for (auto item : arr) {
    ondemand::value el;
    std::string_view raw;
    if (item.get(el) || elementSpan(el, raw)) {
      parts_.clear();
      return;
    }
    const std::size_t at = static_cast<std::size_t>(raw.data() - envelope_.data());
    if (open) {
      parts_.back().second = at + raw.size();
    } else {
      parts_.emplace_back(at, at + raw.size());
      open = true;
    }
    if (parts_.back().second - parts_.back().first >= slice_bytes) open = false;
  }
  data_begin_ = begin;
  data_end_ = begin + data_span.size();
}

std::string AnswerSlicer::call(std::string_view name, std::size_t size_hint) const {
  std::string s;
  // JSON text seldom holds what this literal escapes (single quotes, backslashes, controls).
  s.reserve(size_hint + size_hint / 16 + 64);
  s += "window.__tavrin.";
  s += name;
  s += "({\"id\":";
  s += std::to_string(id_);
  s += ",\"text\":'";
  return s;
}

std::string AnswerSlicer::Next() {
  if (Done()) return std::string();
  std::string s;
  const std::string_view env = envelope_;
  if (parts_.empty()) {
    s = call("resolve", env.size());
    AppendLiteral(s, env);
  } else if (next_ < parts_.size()) {
    const auto [b, e] = parts_[next_];
    s = call("part", e - b + 2);
    s += '[';
    AppendLiteral(s, env.substr(b, e - b));
    s += ']';
  } else {
    s = call("end", data_begin_ + (env.size() - data_end_) + 2);
    AppendLiteral(s, env.substr(0, data_begin_));
    s += "[]";
    AppendLiteral(s, env.substr(data_end_));
  }
  s += "'})";
  ++next_;
  return s;
}

std::string AnswerSlicer::Reject(std::uint64_t id, std::string_view error) {
  std::string s = "window.__tavrin.reject({\"id\":" + std::to_string(id) + ",\"text\":'";
  AppendLiteral(s, error);
  s += "'})";
  return s;
}

}  // namespace tavrin::shell
