#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "backend/kube/byte_sink.h"

namespace tavrin::kube {

// Collects a response body so that the finished string has capacity >= size + 64
// (room for simdjson's padding) and peak memory stays near one copy of the body.
//
// With a known length the body goes straight into a string reserved once. Otherwise
// it goes into page-mapped pieces that are copied into the exact-size string at the
// end and unmapped one by one as they are copied, so the pieces and the string never
// both exist in full.
class BodyBuffer : public ByteSink {
 public:
  static constexpr std::size_t kPadding = 64;

  BodyBuffer() = default;
  ~BodyBuffer() override;
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Switches to the single-string mode for a body of exactly this many bytes. Call before
  // writing anything. More bytes than announced still work (the string then grows).
  void ExpectSize(std::size_t n);

  std::span<char> Prepare(std::size_t min_size) override;
  void Commit(std::size_t n) override;
  void Append(const char* data, std::size_t n);

  std::size_t size() const { return size_; }
  // Hands out the body; the buffer is empty afterwards.
  std::string Take();

 private:
  struct Piece {
    char* data;
    std::size_t capacity;
    std::size_t used;
  };
  void releasePieces();

  bool exact_ = false;
  std::string exact_body_;
  std::vector<Piece> pieces_;
  std::size_t size_ = 0;
};

}  // namespace tavrin::kube
