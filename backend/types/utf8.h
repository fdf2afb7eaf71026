#pragma once
// UTF-8 well-formedness, one sequence at a time, for the places that must repair text before
// it reaches the page (log lines, bridge answers).

#include <cstddef>

namespace tavrin::types {

// Length of the well-formed UTF-8 sequence at p, of which avail (at least 1) bytes are there:
// no overlongs, surrogates or values above U+10FFFF. 0 when it is ill-formed, with bad set to
// the length of its maximal ill-formed subpart (at least 1): the bytes one U+FFFD stands for.
std::size_t Utf8SequenceLength(const unsigned char* p, std::size_t avail, std::size_t& bad);

}  // namespace tavrin::types
