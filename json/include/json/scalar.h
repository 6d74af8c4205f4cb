#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/reader.h"

// Readers of single values with the type checks the record formats share. Each reads the value
// at the reader's current position.
namespace tamsel::json {

// What stands at the current position, for "invalid type" messages: "string \"abc\"",
// "integer `5`", "floating point `1.5`", "boolean `true`", "null", "map" or "sequence". Scalars are
// consumed (so a malformed one reports its own syntax error first); containers are left alone.
std::string describe_value(Reader& reader);

// "invalid type: <found>, expected <expected>" at `at`.
[[noreturn]] void fail_invalid_type(const Reader& reader, std::string_view found,
                                    std::string_view expected, size_t at);
// The same for the value at the current position, described by describe_value().
[[noreturn]] void fail_invalid_type(Reader& reader, std::string_view expected);

// A number as the nearest f32: integers convert directly, other numbers through f64; beyond the
// f32 range gives an infinity of the same sign. Else "invalid type ... expected f32".
float read_f32(Reader& reader);

// An integer 0..255: "invalid value" for other integers, "invalid type" for anything else.
uint8_t read_u8(Reader& reader);

// A string with its escapes resolved, else "invalid type ... expected a string".
std::string read_string_value(Reader& reader);

// null, else "invalid type ... expected unit".
void read_unit(Reader& reader);

}  // namespace tamsel::json
