#pragma once

// TError: the base of every exception the launcher throws, a message in an ordinary string.
// The standard library's std::runtime_error keeps its message in the library's older
// reference-counted string, and one construction or copy of it links that whole string
// class and the library's other exception classes into the program: about 90 KiB of the
// shipped launcher's 400. Catch sites take std::exception as before.

#include <exception>
#include <string>
#include <utility>

namespace corva {

class TError : public std::exception {
 public:
  explicit TError(std::string what) : what_(std::move(what)) {}
  explicit TError(const char* what) : what_(what) {}

  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

}  // namespace corva
