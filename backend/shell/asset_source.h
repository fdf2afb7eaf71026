#pragma once
// The page's files, served from memory. Built from the table the build generates from
// the page's output folder (or a test page).

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const unsigned char* data;
  std::size_t size;
};

struct Asset {
  std::string_view data;
  std::string_view mime;
};

class AssetSource {
 public:
  AssetSource() = default;
  AssetSource(const EmbeddedFile* files, std::size_t count);

  void Add(std::string path, std::string_view data);
  // "/" and "" serve "/index.html"; a query or fragment is ignored; nothing outside the table.
  std::optional<Asset> Find(std::string_view path) const;
  std::size_t size() const { return files_.size(); }

  static std::string_view MimeType(std::string_view path);

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

}  // namespace tavrin::shell
