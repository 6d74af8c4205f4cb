#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>

#include "json/reader.h"

// Externally tagged variants: the bare name as a string, or an object whose single member has the
// name as key and the alternative's content as value.
namespace tamsel::json {

struct VariantTag {
  size_t index;      // into the names given to read_variant_tag
  bool object_form;  // the reader then stands on the member's value
  size_t at;         // position of the name string, for errors about the form
};

// A name that is none of `names` fails with "unknown variant `x`, expected one of `A`, `B`";
// a value that is neither a string nor an object, and an empty object, with "expected value".
VariantTag read_variant_tag(Reader& reader, std::span<const std::string_view> names);

// In object form, after the member's value: the closing brace must follow, else "expected value".
void end_variant(Reader& reader, const VariantTag& tag);

[[noreturn]] void fail_unknown_variant(const Reader& reader, std::string_view found,
                                       std::span<const std::string_view> names, size_t at);

}  // namespace tamsel::json
