#pragma once

#include <exception>
#include <string>

// The one exception of the 8-bit image library. It carries a fixed text only; callers
// and tests tell failures apart by that text.
class imageException : public std::exception {
public:
    imageException() = default;
    explicit imageException(const char* message) : message_(message != nullptr ? message : "") {}
    ~imageException() override = default;

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};
