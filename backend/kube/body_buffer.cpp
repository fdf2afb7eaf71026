/*
 * Implements BodyBuffer's two storage modes. The first is a single padded string, used when
 * ExpectSize was called before any data. The second is a chain of anonymous mmap pieces, which
 * Take copies into one padded string, unmapping each piece once it is copied.
 */
#include "backend/kube/body_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tavrin::kube {

namespace {
constexpr std::size_t kFirstPiece = 64 * 1024;
constexpr std::size_t kLargestPiece = 8 * 1024 * 1024;

char* mapPiece(std::size_t n) {
  void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Reports an mmap failure as std::bad_alloc, the same way a failed allocation would.
  if (p == MAP_FAILED) throw std::bad_alloc();
  return static_cast<char*>(p);
}
}  // namespace

BodyBuffer::~BodyBuffer() { releasePieces(); }

void BodyBuffer::releasePieces() {
  for (Piece& p : pieces_) munmap(p.data, p.capacity);
  pieces_.clear();
}

void BodyBuffer::ExpectSize(std::size_t n) {
  // Ignored once bytes have been committed, since those bytes already sit in pieces.
  if (size_ != 0) return;
  exact_ = true;
  exact_body_.reserve(n + kPadding);
}

std::span<char> BodyBuffer::Prepare(std::size_t min_size) {
  if (exact_) {
    std::size_t want = size_ + min_size;
    if (exact_body_.size() < want) {
      if (exact_body_.capacity() < want + kPadding) {
        exact_body_.reserve(std::max(want + kPadding, exact_body_.capacity() + exact_body_.capacity() / 2));
      }
      // Sized once to the whole reservation; only the first size_ bytes are live.
      exact_body_.resize(exact_body_.capacity() - kPadding);
    }
    return {exact_body_.data() + size_, exact_body_.size() - size_};
  }
  if (pieces_.empty() || pieces_.back().capacity - pieces_.back().used < min_size) {
    // Pieces double from 64 KiB up to 8 MiB, and a larger request is rounded up to whole 4096-byte
    // pages. For example, min_size 10000 on an empty buffer still gets 65536.
    std::size_t next = pieces_.empty() ? kFirstPiece : std::min(pieces_.back().capacity * 2, kLargestPiece);
    next = std::max(next, (min_size + 4095) & ~std::size_t{4095});
    pieces_.push_back(Piece{mapPiece(next), next, 0});
  }
  Piece& p = pieces_.back();
  return {p.data + p.used, p.capacity - p.used};
}

void BodyBuffer::Commit(std::size_t n) {
  size_ += n;
  if (!exact_) pieces_.back().used += n;
}

void BodyBuffer::Append(const char* data, std::size_t n) {
  while (n > 0) {
    std::span<char> room = Prepare(std::min<std::size_t>(n, kFirstPiece));
    std::size_t k = std::min(room.size(), n);
    std::memcpy(room.data(), data, k);
    Commit(k);
    data += k;
    n -= k;
  }
}

std::string BodyBuffer::Take() {
  std::string out;
  if (exact_) {
    exact_body_.resize(size_);
    out.swap(exact_body_);
    if (out.capacity() < out.size() + kPadding) out.reserve(out.size() + kPadding);
  } else {
    out.reserve(size_ + kPadding);
    for (Piece& p : pieces_) {
      out.append(p.data, p.used);
      munmap(p.data, p.capacity);
      p.data = nullptr;
    }
    pieces_.clear();
  }
  size_ = 0;
  exact_ = false;
  return out;
}

}  // namespace tavrin::kube
