/*
 * Checks the targets ApiPath builds and the texts ApiError produces by comparing each call's
 * result with an exact expected string. Table rows report the expected value or code when they
 * fail.
 */
#include "backend/kube/api_path.h"

#include <gtest/gtest.h>

#include "backend/kube/api_error.h"

namespace tavrin::kube {
namespace {

// Each row gives prefix, kind, namespace, name, subresource and the exact expected target,
// covering core and named groups, all-namespace lists and a server prefix.
TEST(ApiPathTest, ResourcePaths) {
  struct Case {
    std::string prefix;
    ResourceKind kind;
    std::string ns, name, sub, want;
  } cases[] = {
      {"", kPods, "", "", "", "/api/v1/pods"},
      {"", kPods, "default", "", "", "/api/v1/namespaces/default/pods"},
      {"", kPods, "default", "web-1", "log", "/api/v1/namespaces/default/pods/web-1/log"},
      {"", kDeployments, "", "", "", "/apis/apps/v1/deployments"},
      {"", kIngresses, "team-a", "edge", "", "/apis/networking.k8s.io/v1/namespaces/team-a/ingresses/edge"},
      // A cluster-scoped kind ignores the namespace.
      {"", kNamespaces, "ignored", "kube-system", "", "/api/v1/namespaces/kube-system"},
      {"/k8s/clusters/c-1", kConfigMaps, "a", "", "", "/k8s/clusters/c-1/api/v1/namespaces/a/configmaps"},
      // Names from outside cannot step into another path.
      {"", kPods, "a/../b", "x?y", "", "/api/v1/namespaces/a%2F..%2Fb/pods/x%3Fy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApiPath::Resource(c.prefix, c.kind, c.ns, c.name, c.sub), c.want) << c.want;
  }
}

TEST(ApiPathTest, QueryValuesAreEscaped) {
  std::string t = "/api/v1/pods";
  // Space, parentheses, comma, '=' and '&' are all escaped, so the selector stays one parameter.
  // The second call must add '&' because the target already holds '?'.
  ApiPath::AddQuery(t, "labelSelector", "app in (web, api),tier=front&x");
  ApiPath::AddQuery(t, "command", "/bin/sh");
  EXPECT_EQ(t, "/api/v1/pods?labelSelector=app%20in%20%28web%2C%20api%29%2Ctier%3Dfront%26x&command=%2Fbin%2Fsh");
}

// When the body is a Status object, its message and reason are passed on as they stand.
TEST(ApiErrorTest, StatusBodyWins) {
  auto e = ApiError::FromResponse(
      403,
      R"({"kind":"Status","apiVersion":"v1","status":"Failure","message":"deployments.apps is forbidden: User \"viewer\" cannot list resource \"deployments\" in API group \"apps\" at the cluster scope","reason":"Forbidden","code":403})");
  EXPECT_EQ(e.code, 403);
  EXPECT_EQ(e.reason, "Forbidden");
  EXPECT_EQ(e.message,
            "deployments.apps is forbidden: User \"viewer\" cannot list resource \"deployments\" in API group "
            "\"apps\" at the cluster scope");
}

// Plain text, empty, non-Status JSON and HTML bodies all fall back to the fixed wording for their
// code. An unlisted code such as 418 gets the generic text with the code appended.
TEST(ApiErrorTest, BodiesThatAreNoStatus) {
  struct Case {
    int code;
    std::string body, want;
  } cases[] = {
      {404, "404 page not found", "the server could not find the requested resource"},
      {401, "", "Unauthorized"},
      {409, R"({"kind":"Pod"})", "the server reported a conflict"},
      {503, "<html>", "the server is currently unable to handle the request"},
      {418, "", "an error on the server (\"unknown\") has prevented the request from succeeding (418)"},
  };
  for (const auto& c : cases) {
    auto e = ApiError::FromResponse(c.code, c.body);
    EXPECT_EQ(e.message, c.want) << c.code;
    EXPECT_EQ(e.code, c.code);
  }
}

// Whole durations keep Go's trailing zero units (10m0s), fractions print as decimals, and values
// under a second print in milliseconds. Transport writes the method in Go's capitalised form.
TEST(ApiErrorTest, GoDurations) {
  EXPECT_EQ(ApiError::GoDuration(30000), "30s");
  EXPECT_EQ(ApiError::GoDuration(600000), "10m0s");
  EXPECT_EQ(ApiError::GoDuration(1500), "1.5s");
  EXPECT_EQ(ApiError::GoDuration(250), "250ms");
  EXPECT_EQ(ApiError::Transport("GET", "https://h/api", "EOF").message, "Get \"https://h/api\": EOF");
}

}  // namespace
}  // namespace tavrin::kube
