/*
 * Serves the page's files from an in-memory map keyed by path, holding views of bytes rather than
 * copies. The constructor passes each table entry through Add, which gives the key a leading
 * slash. Find drops any query or fragment and maps the root to /index.html. It then looks the path
 * up exactly, so a ".." segment only matches a key spelled that way. MimeType picks the content
 * type from the extension.
 */
#include "backend/shell/asset_source.h"

#include <array>
#include <utility>

namespace tavrin::shell {

AssetSource::AssetSource(const EmbeddedFile* files, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Add(files[i].path, std::string_view(reinterpret_cast<const char*>(files[i].data), files[i].size));
  }
}

void AssetSource::Add(std::string path, std::string_view data) {
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // Adding a path again replaces the earlier data.
  files_[std::move(path)] = data;
}

std::optional<Asset> AssetSource::Find(std::string_view path) const {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  // Both "" and "/" (also after a query is cut off, as in "/?token=abc") serve the index.
  if (path.empty() || path == "/") path = "/index.html";
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return Asset{it->second, MimeType(it->first)};
}

std::string_view AssetSource::MimeType(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".jpg", "image/jpeg"},
      {".gif", "image/gif"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto dot = path.rfind('.');
  // The dot must lie in the last path segment, so "/a.b/noext" has no extension.
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    auto ext = path.substr(dot);
    for (const auto& [e, m] : kTypes) {
      // Only the path's character is lowered, because the table's extensions are all lowercase.
      // ".WOFF2" therefore matches ".woff2".
      if (e.size() == ext.size() && std::equal(e.begin(), e.end(), ext.begin(), [](char a, char b) {
            return a == (b >= 'A' && b <= 'Z' ? char(b - 'A' + 'a') : b);
          })) {
        return m;
      }
    }
  }
  return "application/octet-stream";
}

}  // namespace tavrin::shell
