// Build tool: packs PNG images into one .ico, each entry stored as PNG.
//   make_ico out.ico 256.png 128.png ...
#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Little-endian writers, matching the ICO header layout.
void put16(std::string& s, unsigned v) {
  s += char(v & 0xff);
  s += char((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
// Reads a big-endian word, the byte order of PNG header fields.
std::uint32_t be32(const std::string& s, std::size_t at) {
  return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
         (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: make_ico out.ico image.png...\n";
    return 2;
  }
  std::vector<std::string> images;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file counts as PNG when it is at least 24 bytes long, has "PNG" at offset 1 and has the
    // IHDR chunk type at 12. Width and height are then the words at 16 and 20.
    if (data.size() < 24 || data.compare(1, 3, "PNG") != 0 || data.compare(12, 4, "IHDR") != 0) {
      std::cerr << "make_ico: not a PNG: " << argv[i] << "\n";
      return 1;
    }
    images.push_back(std::move(data));
  }
  std::string ico;
  put16(ico, 0);
  put16(ico, 1);  // icon
  put16(ico, static_cast<unsigned>(images.size()));
  // Image data starts after the 6-byte header and one 16-byte entry per image. With two images the
  // first PNG begins at 38, and each later one follows the previous one's bytes.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
  for (const auto& png : images) {
    const std::uint32_t w = be32(png, 16), h = be32(png, 20);
    // Any size of 256 or more is written as 0.
    ico += char(w >= 256 ? 0 : w);  // 0 stands for 256
    ico += char(h >= 256 ? 0 : h);
    ico += char(0);  // no palette
    ico += char(0);
    put16(ico, 1);   // planes
    put16(ico, 32);  // bits per pixel
    put32(ico, static_cast<std::uint32_t>(png.size()));
    put32(ico, offset);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const auto& png : images) ico += png;
  std::ofstream out(argv[1], std::ios::binary);
  out << ico;
  // Returns 1 when the output could not be written.
  return out ? 0 : 1;
}
