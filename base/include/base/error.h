#pragma once

#include <stdexcept>
#include <string>

namespace tamsel::base {

// A failed read of outside input: a file, a document. Readers throw it and stop; the one place
// that knows what was being read catches it and adds that. The message may quote document text
// that holds NUL characters, so take message() rather than what().
class Error : public std::runtime_error {
 public:
  explicit Error(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

}  // namespace tamsel::base
