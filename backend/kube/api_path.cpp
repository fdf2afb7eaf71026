/*
 * Builds percent-escaped Kubernetes REST request targets. Resource joins the server prefix, the
 * /api or /apis/<group> root, the version, an optional namespace, the plural, the name and the
 * subresource, escaping only the namespace and the name. AddQuery then appends escaped parameters
 * to that result.
 */
#include "backend/kube/api_path.h"

namespace tavrin::kube {

namespace {
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// Every byte outside the unreserved set becomes %XY in upper-case hex, high nibble first, so a '/'
// in a name becomes %2F and cannot add a path segment. Path mode also keeps ':' and '@' as they
// are.
std::string escape(std::string_view s, bool path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (unreserved(c) || (path && (c == ':' || c == '@'))) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}
}  // namespace

std::string ApiPath::EscapeSegment(std::string_view s) { return escape(s, true); }
std::string ApiPath::EscapeQueryValue(std::string_view s) { return escape(s, false); }

std::string ApiPath::Resource(std::string_view prefix, const ResourceKind& kind, std::string_view ns,
                              std::string_view name, std::string_view subresource) {
  std::string out(prefix);
  // An empty group is the core API, which lives under /api rather than /apis/<group>.
  if (kind.group.empty()) {
    out += "/api/";
  } else {
    out += "/apis/";
    out += kind.group;
    out += '/';
  }
  out += kind.version;
  if (kind.namespaced && !ns.empty()) {
    out += "/namespaces/";
    out += EscapeSegment(ns);
  }
  out += '/';
  out += kind.plural;
  if (!name.empty()) {
    out += '/';
    out += EscapeSegment(name);
    if (!subresource.empty()) {
      out += '/';
      out += subresource;
    }
  }
  return out;
}

void ApiPath::AddQuery(std::string& target, std::string_view key, std::string_view value) {
  target += target.find('?') == std::string::npos ? '?' : '&';
  target += key;
  target += '=';
  target += EscapeQueryValue(value);
}

}  // namespace tavrin::kube
