/*
 * Checks lookups through a two-file table. The root, an empty path, a query and a fragment each
 * reach the expected file and type. A directory, a missing file and ".." paths find nothing,
 * because Find resolves no segments.
 */
#include "backend/shell/asset_source.h"

#include <gtest/gtest.h>

namespace tavrin::shell {
namespace {

TEST(AssetSourceTest, Lookup) {
  static const unsigned char index[] = "<html>";
  static const unsigned char js[] = "x()";
  // The sizes 6 and 3 leave out the arrays' trailing NUL, so the data compares equal to "<html>"
  // and "x()".
  const EmbeddedFile files[] = {{"/index.html", index, 6}, {"/assets/index-1.js", js, 3}};
  AssetSource a(files, 2);
  struct Case {
    const char* path;
    const char* data;  // nullptr: not found
    const char* mime;
  };
  const Case cases[] = {
      {"/", "<html>", "text/html; charset=utf-8"},
      {"", "<html>", "text/html; charset=utf-8"},
      {"/?token=abc", "<html>", "text/html; charset=utf-8"},
      {"/index.html", "<html>", "text/html; charset=utf-8"},
      {"/assets/index-1.js", "x()", "text/javascript; charset=utf-8"},
      {"/assets/index-1.js#x", "x()", "text/javascript; charset=utf-8"},
      {"/assets/", nullptr, nullptr},
      {"/missing.css", nullptr, nullptr},
      {"/../index.html", nullptr, nullptr},
      {"/assets/../index.html", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto f = a.Find(c.path);
    if (c.data == nullptr) {
      EXPECT_FALSE(f.has_value());
      continue;
    }
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->data, c.data);
    EXPECT_EQ(f->mime, c.mime);
  }
}

TEST(AssetSourceTest, MimeTypes) {
  // An uppercase extension still maps to its type.
  EXPECT_EQ(AssetSource::MimeType("/a/font.WOFF2"), "font/woff2");
  EXPECT_EQ(AssetSource::MimeType("/a/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(AssetSource::MimeType("/icon.svg"), "image/svg+xml");
  EXPECT_EQ(AssetSource::MimeType("/a.b/noext"), "application/octet-stream");
}

}  // namespace
}  // namespace tavrin::shell
