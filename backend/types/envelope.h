#pragma once
// The envelope every cluster-service method answers with: exactly "success", "msg" and
// "data", in that order, all three always present. Kubernetes objects inside "data" are
// carried as the JSON text the API server sent, so envelopes are built as text.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::types {

class Envelope {
 public:
  // {"success":S,"msg":"M","data":D} in one allocation. `data_json` must be one JSON value.
  static std::string Make(bool success, std::string_view msg, std::string_view data_json);

  // A success envelope around body[data_off, data_off + data_len), reusing body's buffer:
  // a 100 MB list answer must not be held twice. The span may lie anywhere in the body.
  // Large data is left in place, with white space between "data": and it.
  static std::string WrapInPlace(std::string&& body, std::size_t data_off, std::size_t data_len);

  // Appends `s` as a JSON string literal. Invalid UTF-8 becomes U+FFFD so the envelope
  // stays valid JSON whatever a server put into an error message.
  static void AppendJsonString(std::string& out, std::string_view s);
};

}  // namespace tavrin::types
