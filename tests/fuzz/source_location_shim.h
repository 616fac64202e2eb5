#pragma once

// Clang 14 lacks __builtin_source_location, which libstdc++ 12's <source_location> needs, so
// that header declares nothing there. The fuzz build, the only one made with clang, includes
// this first: the same class from the builtins clang 14 has.
#if defined(__cplusplus) && defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <source_location>  // takes its include guard, so that it is not read again

namespace std {

struct source_location {
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             unsigned line = __builtin_LINE(),
                                             unsigned column = __builtin_COLUMN()) noexcept {
        source_location where;
        where.file_ = file;
        where.function_ = function;
        where.line_ = line;
        where.column_ = column;
        return where;
    }
    constexpr source_location() noexcept = default;
    constexpr unsigned line() const noexcept { return line_; }
    constexpr unsigned column() const noexcept { return column_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }

  private:
    const char* file_ = "";
    const char* function_ = "";
    unsigned line_ = 0;
    unsigned column_ = 0;
};

}  // namespace std
#endif
