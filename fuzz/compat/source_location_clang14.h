// Forced in (-include) by scripts/sanitize.sh when the compiler is clang 14: its libstdc++ 12
// <source_location> is empty because clang 14 lacks __builtin_source_location. This gives the
// same interface from the builtins clang 14 does have, so the sanitizer builds need no newer
// clang. Only for those builds; never included by the sources.
#pragma once
#if defined(__clang__) && __clang_major__ < 15 && defined(__cplusplus) && __cplusplus > 201703L
#include <cstdint>
#include <source_location>  // empty here; included first so later includes add nothing
#ifndef __cpp_lib_source_location
namespace std {
struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           std::uint_least32_t line = __builtin_LINE(),
                                           std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location l;
    l.file_ = file;
    l.function_ = function;
    l.line_ = line;
    l.column_ = column;
    return l;
  }
  constexpr source_location() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
}  // namespace std
#endif
#endif
