/*
 * Validates one UTF-8 sequence: the lead byte sets its length and the second byte's allowed range,
 * and later bytes are checked until one fails or the input runs out.
 */
#include "backend/types/utf8.h"

namespace tavrin::types {

std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t avail, std::size_t& bad) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t i = 1;
  for (; i < need && i < avail; ++i) {
    const unsigned char c = p[i];
    // Only the second byte gets narrowed bounds: for E0 9F the loop breaks at i=1, so bad is 1.
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) break;
  }
  if (i == need) return need;
  bad = i;  // the lead and the continuation bytes that still fitted
  return 0;
}

}  // namespace tavrin::types
