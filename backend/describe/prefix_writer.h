#pragma once
// Collects describe text line by line. Each piece is indented two spaces per level and
// has terminal control characters neutralised, so an object's own strings cannot drive
// the user's terminal or the page's preformatted block.

#include <string>
#include <string_view>

namespace tavrin::describe {

class PrefixWriter {
 public:
  static constexpr int kLevel0 = 0;
  static constexpr int kLevel1 = 1;
  static constexpr int kLevel2 = 2;
  static constexpr int kLevel3 = 3;

  // Appends 2*level spaces and then text (which may hold tabs and line breaks).
  void Write(int level, std::string_view text);
  // Extra levels added to every later Write, as a nested block of kubectl's describe
  // indents each piece it writes (not just each line).
  void SetNesting(int levels) { nesting_ = levels; }
  int nesting() const { return nesting_; }

  // Text before column alignment.
  const std::string& Raw() const { return out_; }
  // Column-aligned result.
  std::string Text() const;

  // ESC becomes "^[" and CR becomes "\r" (backslash, r).
  static std::string Escape(std::string_view text);

 private:
  std::string out_;
  int nesting_ = 0;
};

}  // namespace tavrin::describe
