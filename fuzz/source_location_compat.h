// clang before version 15 lacks the built-in that the GNU C++ library's
// <source_location> is made of, and then the header declares nothing. This
// supplies the same class from the older location built-ins, so that the
// fuzz build with such a clang compiles the project unchanged. Forced into
// every translation unit by the top-level build (ISOCONV_FUZZ).
#ifndef ISOCONV_FUZZ_SOURCE_LOCATION_COMPAT_H_
#define ISOCONV_FUZZ_SOURCE_LOCATION_COMPAT_H_

#include <cstdint>
#include <source_location>

#if defined(__cplusplus) && !defined(__cpp_lib_source_location)
namespace std {

struct source_location {
  // The default arguments are evaluated where `current()` is called, or,
  // inside a default argument, where the function that has it is called.
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           uint_least32_t line = __builtin_LINE(),
                                           uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location where;
    where.file_ = file;
    where.function_ = function;
    where.line_ = line;
    where.column_ = column;
    return where;
  }

  constexpr source_location() noexcept = default;
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }
  constexpr uint_least32_t line() const noexcept { return line_; }
  constexpr uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  uint_least32_t line_ = 0;
  uint_least32_t column_ = 0;
};

}  // namespace std
#endif

#endif  // ISOCONV_FUZZ_SOURCE_LOCATION_COMPAT_H_
