/*
 * Builds Error values for failed Kubernetes API calls, worded as the Go client words them.
 * FromResponse prefers the message of a Status object in the response body. Failing that, it uses
 * fixed text for known HTTP status codes, and then a generic message that names the code.
 * Transport wraps connection-level failures with the method and URL, and GoDuration prints
 * milliseconds the way Go prints a duration.
 */
#include "backend/kube/api_error.h"

#include <boost/json.hpp>

namespace tavrin::kube {

namespace {
// Upper-cases the first character and lower-cases the rest, so "get" and "GET" both give "Get".
std::string capitalisedMethod(std::string_view m) {
  std::string out;
  for (std::size_t i = 0; i < m.size(); ++i) {
    char c = m[i];
    out.push_back(i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                         : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

struct CodeText {
  int code;
  const char* reason;
  const char* message;
};

// The Go client's wording for answers without a Status body.
constexpr CodeText kCodeTexts[] = {
    {400, "BadRequest", "the server rejected our request for an unknown reason"},
    {401, "Unauthorized", "Unauthorized"},
    {403, "Forbidden", "the server does not allow access to the requested resource"},
    {404, "NotFound", "the server could not find the requested resource"},
    {405, "MethodNotAllowed", "the server does not allow this method on the requested resource"},
    {406, "NotAcceptable", "the server was unable to respond with a content type that the client supports"},
    {409, "Conflict", "the server reported a conflict"},
    {415, "UnsupportedMediaType", "the server was unable to respond with a content type that the client supports"},
    {422, "Invalid", "the server rejected our request due to an error in our request"},
    {429, "TooManyRequests", "the server has received too many requests and has asked us to try again later"},
    {500, "InternalError", "an error on the server has prevented the request from succeeding"},
    {503, "ServiceUnavailable", "the server is currently unable to handle the request"},
    {504, "Timeout",
     "the server was unable to return a response in the time allotted, but may still be processing the request"},
};
}  // namespace

Error ApiError::FromResponse(int status, std::string_view body) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(body, ec);
  if (!ec && v.is_object()) {
    const auto& o = v.get_object();
    const auto* kind = o.if_contains("kind");
    const auto* message = o.if_contains("message");
    // The body counts as a Status only with kind "Status" and a non-empty string message. Anything
    // else, including JSON that fails to parse, falls through to the table.
    if (kind && kind->is_string() && kind->get_string() == "Status" && message && message->is_string() &&
        !message->get_string().empty()) {
      std::string reason;
      if (const auto* r = o.if_contains("reason"); r && r->is_string()) reason = std::string(r->get_string());
      int code = status;
      // The body's code replaces the HTTP status only when it is a positive integer. A missing
      // reason stays empty.
      if (const auto* c = o.if_contains("code"); c && c->is_int64() && c->get_int64() > 0) {
        code = static_cast<int>(c->get_int64());
      }
      return MakeError(std::string(message->get_string()), code, std::move(reason));
    }
  }
  for (const CodeText& t : kCodeTexts) {
    if (t.code == status) return MakeError(t.message, status, t.reason);
  }
  // Codes not in the table, such as 502, get this generic text with the number appended.
  return MakeError("an error on the server (\"unknown\") has prevented the request from succeeding (" +
                       std::to_string(status) + ")",
                   status, "");
}

Error ApiError::Transport(std::string_view method, std::string_view url, std::string_view what) {
  std::string m = capitalisedMethod(method);
  // The result has the form Method "url": what, with the URL inside quotes and not escaped.
  m += " \"";
  m += url;
  m += "\": ";
  m += what;
  return MakeError(std::move(m));
}

std::string ApiError::GoDuration(long long ms) {
  std::string out;
  // Writes hours, then minutes, then seconds, so 3723000 ms gives "1h2m3s". Once hours are
  // written, minutes are written even when zero, so 3600000 gives "1h0m0s".
  if (ms >= 3600000) {
    out += std::to_string(ms / 3600000) + "h";
    ms %= 3600000;
  }
  if (ms >= 60000 || !out.empty()) {
    out += std::to_string(ms / 60000) + "m";
    ms %= 60000;
  }
  long long s = ms / 1000, frac = ms % 1000;
  if (frac == 0) {
    out += std::to_string(s) + "s";
  } else if (out.empty() && s == 0) {
    out += std::to_string(frac) + "ms";
  } else {
    // Adding 1000 and dropping the first digit yields three digits with leading zeros. Trailing
    // zeros are then removed, so 1050 ms gives "1.05s".
    std::string f = std::to_string(frac + 1000).substr(1);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += std::to_string(s) + "." + f + "s";
  }
  return out;
}

}  // namespace tavrin::kube
