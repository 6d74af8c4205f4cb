#pragma once

#include <array>
#include <cstdint>

#include "json/reader.h"

namespace tamsel::doc {

// A 32-byte content digest. `Kind` names the kind of content it identifies, so digests of
// different kinds do not mix; it carries no data.
template <class Kind>
struct Hash {
  std::array<uint8_t, 32> bytes{};
  bool operator==(const Hash&) const = default;
};

namespace detail {
std::array<uint8_t, 32> read_hash_bytes(json::Reader& reader);
}  // namespace detail

// A string of exactly 64 hexadecimal digits (either case), two per byte, high half first.
// "expected 64 hex bytes, received N" for another length, "invalid hex character: 'g'" for the
// first non-digit ("0xc3" for bytes of 128 and above); both at the start of the string.
template <class Kind>
Hash<Kind> read_hash(json::Reader& reader) {
  return Hash<Kind>{detail::read_hash_bytes(reader)};
}

}  // namespace tamsel::doc
