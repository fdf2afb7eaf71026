/*
 * Indents each piece by its level plus the current nesting, escapes ESC and CR, and leaves column
 * alignment until Text is read.
 */
#include "backend/describe/prefix_writer.h"

#include "backend/describe/tab_aligner.h"

namespace tavrin::describe {

void PrefixWriter::Write(int level, std::string_view text) {
  level += nesting_;
  // A negative total gives no indent; level 1 with nesting 2 gives six spaces.
  out_.append(static_cast<size_t>(level > 0 ? level * 2 : 0), ' ');
  out_ += Escape(text);
}

std::string PrefixWriter::Text() const { return TabAligner::Align(out_); }

std::string PrefixWriter::Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\x1b') {
      out += "^[";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tavrin::describe
