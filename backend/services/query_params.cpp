/*
 * Parses request targets, query strings and Cookie headers. FromTarget cuts the query at '?' and
 * drops any '#' fragment. FromQuery splits on '&', decodes each key and value with QueryUnescape
 * and keeps the pairs in order. Get and Has scan that list linearly, so the first match wins.
 */
#include "backend/services/query_params.h"

namespace tavrin::services {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool QueryUnescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      // A '%' needs two more characters: for "a%4" with i = 1, i + 2 = 3 equals the size, so the
      // text is refused.
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // Example: "%2F" gives 2 * 16 + 15 = 47, a slash; "%00" yields a NUL byte, which is kept.
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string_view TargetPath(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? target : target.substr(0, q);
}

QueryParams QueryParams::FromTarget(std::string_view target) {
  auto q = target.find('?');
  if (q == std::string_view::npos) return {};
  auto query = target.substr(q + 1);
  auto hash = query.find('#');
  if (hash != std::string_view::npos) query = query.substr(0, hash);
  return FromQuery(query);
}

QueryParams QueryParams::FromQuery(std::string_view query) {
  QueryParams p;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pieces from "&&" or a trailing '&' are skipped.
    if (part.empty()) continue;
    // A semicolon used to separate pairs in old forms; such a pair is ambiguous, so it is dropped.
    if (part.find(';') != std::string_view::npos) continue;
    auto eq = part.find('=');
    std::string_view k = part.substr(0, eq);
    // A name without '=' gets an empty value, so Has finds it while Get returns "".
    std::string_view v = eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1);
    std::string key, value;
    // A broken escape in either half drops only this pair; the rest of the query still parses.
    if (!QueryUnescape(k, key) || !QueryUnescape(v, value)) continue;
    p.pairs_.emplace_back(std::move(key), std::move(value));
  }
  return p;
}

const std::string& QueryParams::Get(std::string_view name) const {
  // A function-local static gives the absent case a reference that stays valid after the call,
  // with no allocation.
  static const std::string kEmpty;
  for (const auto& [k, v] : pairs_) {
    if (k == name) return v;
  }
  return kEmpty;
}

bool QueryParams::Has(std::string_view name) const {
  for (const auto& kv : pairs_) {
    if (kv.first == name) return true;
  }
  return false;
}

std::string CookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    auto semi = header.find(';');
    std::string_view part = trimBlanks(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view{} : header.substr(semi + 1);
    auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (trimBlanks(part.substr(0, eq)) != name) continue;
    std::string_view v = trimBlanks(part.substr(eq + 1));
    // One pair of surrounding double quotes is removed, so "abc" in quotes becomes abc; a single
    // quote character stays.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // The first cookie with the name wins; pieces without '=' are passed over.
    return std::string(v);
  }
  return {};
}

}  // namespace tavrin::services
