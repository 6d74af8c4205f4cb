/*
 * Constructs Error: runtime_error copies the message first, then message_ takes it by move.
 */
#include "base/error.h"

#include <utility>

namespace tamsel::base {

Error::Error(std::string message) : std::runtime_error(message), message_(std::move(message)) {}

}  // namespace tamsel::base
