#pragma once

#include <cstddef>
#include <string_view>

namespace tamsel::base {

// The program's one out-of-memory path: writes "memory allocation of <size> bytes failed" to
// standard error and aborts at once. Allocates nothing, so it is safe where memory has run out.
// Allocation failures inside FreeType, HarfBuzz and ICU are routed here too.
[[noreturn]] void allocation_failed(std::size_t size) noexcept;

// The program's one fatal path for failures it cannot go on from: writes `message` and a newline
// to standard error and exits with status 101.
[[noreturn]] void fatal(std::string_view message) noexcept;

}  // namespace tamsel::base
