#pragma once
// Finds where a member's value lies in a JSON object's text, without building anything:
// list answers of 100 MB are handed on byte for byte, so they are only scanned, never
// parsed into a tree or indexed.

#include <cstddef>
#include <optional>
#include <string_view>

namespace tavrin::types {

class JsonSpan {
 public:
  struct Span {
    std::size_t off = 0;
    std::size_t len = 0;  // 0: the object has no such member
  };

  // How arrays and objects are skipped, 64 bytes at a time. kAuto takes the widest kind this
  // processor runs; the others are named so that tests can hold each to the same answers on
  // any machine that runs it (Runs). One the processor lacks falls back to kSse2.
  enum class Scanner { kAuto, kSse2, kAvx2 };
  static bool Runs(Scanner scanner);

  // The value of the top-level member `key` of the object `json`. nullopt when the text is
  // not one object: unbalanced brackets, an unterminated string, a missing ':' or ',',
  // or anything but white space after it. Numbers and literals are not checked.
  static std::optional<Span> FindMember(std::string_view json, std::string_view key,
                                        Scanner scanner = Scanner::kAuto);

  // End (one past) of the value starting at json[pos], or nullopt when it does not end.
  static std::optional<std::size_t> SkipValue(std::string_view json, std::size_t pos,
                                              Scanner scanner = Scanner::kAuto);
};

}  // namespace tavrin::types
