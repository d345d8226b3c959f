#pragma once

#include <exception>
#include <string>

namespace qxalgo {

// The library's one exception type. Algorithms throw it by value with a negative
// code; the exported boundary catches it and prints what().
class Exception : public std::exception {
public:
    Exception() = default;
    Exception(int code, const std::string& message, const std::string& function,
              const std::string& file, int line);
    ~Exception() override = default;

    const char* what() const noexcept override { return text.c_str(); }

    int code = 0;
    std::string message;
    std::string function;
    std::string file;
    int line = 0;
    std::string text;
};

}  // namespace qxalgo

// Throws a qxalgo::Exception carrying the bare function name, source file and line.
#define QX_THROW(code, message) \
    throw ::qxalgo::Exception((code), (message), __func__, __FILE__, __LINE__)

// The same with a fixed line: for errors whose line host logs have always shown.
#define QX_THROW_AT_LINE(code, message, line) \
    throw ::qxalgo::Exception((code), (message), __func__, __FILE__, (line))
