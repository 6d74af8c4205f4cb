#pragma once

#include <cstddef>
#include <span>

namespace tamsel::paint {

// Roboto Regular 3.015 (TrueType outlines, hinting program included), linked into the program.
// The bytes live for the whole run and are never written.
extern const std::span<const std::byte> ROBOTO;

}  // namespace tamsel::paint
