/*
 * Lays out tab-separated text as Go's tabwriter does. Align splits the input into lines and cells
 * with their code-point widths. Formatter then walks the lines recursively, one column per level,
 * and pads each run of lines that shares a column to the widths in widths_. Align must set
 * lastUnterminated_ before Run so that the final newline matches the input.
 */
#include "backend/describe/tab_aligner.h"

#include <vector>

namespace tavrin::describe {
namespace {

constexpr size_t kPadding = 2;

struct Cell {
  std::string_view text;
  size_t width = 0;
};
using Line = std::vector<Cell>;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so the two-byte "é" counts as
// 1.
size_t codePoints(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

class Formatter {
 public:
  explicit Formatter(std::vector<Line> lines) : lines_(std::move(lines)) {}

  std::string Run() {
    format(0, lines_.size());
    return std::move(out_);
  }

 private:
  void writeLines(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      const Line& line = lines_[i];
      for (size_t j = 0; j < line.size(); ++j) {
        out_ += line[j].text;
        // The last cell of a line is never padded.
        if (j < widths_.size() && j + 1 < line.size()) {
          size_t w = widths_[j];
          if (w > line[j].width) out_.append(w - line[j].width, ' ');
        }
      }
      // Every line gets a newline except a final line that the input left unterminated.
      if (i + 1 < lines_.size() || !lastUnterminated_) out_ += '\n';
    }
  }

  // Mirrors tabwriter's recursive block formatting: widths_ holds the widths of the
  // columns left of the one being measured.
  void format(size_t line0, size_t line1) {
    const size_t column = widths_.size();
    for (size_t t = line0; t < line1; ++t) {
      // A cell belongs to this column only if a tab follows it, so the line needs column+2 cells.
      // For "T\tS\tR\nlonger\tx\tyy\nz\tonly\n", column 0 spans all three lines at width 6+2=8.
      // Column 1 spans only the first two lines, at width 1+2=3.
      if (column + 1 >= lines_[t].size()) continue;
      writeLines(line0, t);
      line0 = t;
      size_t width = 0;
      for (; t < line1; ++t) {
        const Line& line = lines_[t];
        if (column + 1 >= line.size()) break;
        width = std::max(width, line[column].width + kPadding);
      }
      widths_.push_back(width);
      format(line0, t);
      widths_.pop_back();
      line0 = t;
      // Line t (if any) has no cell in this column, so the loop may step past it.
    }
    writeLines(line0, line1);
  }

  std::vector<Line> lines_;
  std::vector<size_t> widths_;
  std::string out_;

 public:
  bool lastUnterminated_ = false;
};

}  // namespace

std::string TabAligner::Align(std::string_view text) {
  std::vector<Line> lines;
  bool unterminated = false;
  size_t pos = 0;
  // Input ending in '\n' stops here at pos == size, so no empty line is added. Empty input gives
  // no lines and returns "".
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    std::string_view raw = text.substr(pos, eol == std::string_view::npos ? text.size() - pos : eol - pos);
    Line line;
    size_t start = 0;
    while (true) {
      size_t tab = raw.find('\t', start);
      std::string_view cell = raw.substr(start, tab == std::string_view::npos ? raw.size() - start : tab - start);
      line.push_back(Cell{cell, codePoints(cell)});
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(line));
    if (eol == std::string_view::npos) {
      unterminated = true;
      break;
    }
    pos = eol + 1;
  }
  Formatter f(std::move(lines));
  f.lastUnterminated_ = unterminated;
  return f.Run();
}

}  // namespace tavrin::describe
