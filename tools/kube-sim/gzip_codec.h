#pragma once
#include <string>
#include <string_view>

namespace tavrin::sim {

// gzip framing (RFC 1952) over zlib, for response bodies.
class GzipCodec {
 public:
  static std::string Compress(std::string_view data, int level = 1);
  // Returns false on a corrupt stream.
  static bool Decompress(std::string_view data, std::string& out);
};

}  // namespace tavrin::sim
