#pragma once
// Column alignment of tab-separated cells, the way Go's text/tabwriter lays out
// `kubectl describe` (minimum width 0, padding 2, padded with spaces).
//
// A cell is text ended by a tab; the text after a line's last tab is not part of any
// column. Consecutive lines that have a cell in column k form a block; every cell of the
// block is widened to the block's widest cell plus 2. Widths count UTF-8 code points.

#include <string>
#include <string_view>

namespace tavrin::describe {

class TabAligner {
 public:
  static std::string Align(std::string_view text);
};

}  // namespace tavrin::describe
