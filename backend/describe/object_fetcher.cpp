/*
 * Turns a read response body into a JSON object result. A failed read passes its error through.
 * Malformed JSON, nesting deeper than 256, or a non-object top level becomes an error.
 */
#include "backend/describe/object_fetcher.h"

namespace tavrin::describe {
kube::Result<json::value> ParseBody(const kube::Result<std::string>& body) {
  if (!body) return body.error();
  boost::system::error_code ec;
  json::parse_options opts;
  opts.max_depth = 256;
  json::value v = json::parse(*body, ec, {}, opts);
  if (ec) return kube::MakeError("decoding the response: " + ec.message());
  if (!v.is_object()) return kube::MakeError("decoding the response: not an object");
  return v;
}

}  // namespace tavrin::describe
