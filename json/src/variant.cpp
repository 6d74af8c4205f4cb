/*
 * Reads the tag of an externally tagged variant, given either as a bare string or as the key of a
 * one-member object. read_variant_tag returns the matched index. In object form it leaves the
 * reader on the member's value; the caller reads the content, then end_variant must consume the
 * closing brace. Errors about the name point at the name string, whose offset is kept in the tag.
 */
#include "json/variant.h"

#include <string>

namespace tamsel::json {
namespace {

// Linear search that returns names.size() when the name is absent, which both callers test as
// "unknown".
size_t find_name(std::span<const std::string_view> names, std::string_view name) {
  size_t i = 0;
  while (i < names.size() && names[i] != name) ++i;
  return i;
}

}  // namespace

void fail_unknown_variant(const Reader& reader, std::string_view found,
                          std::span<const std::string_view> names, size_t at) {
  std::string message = "unknown variant `";
  message += found;
  message += "`, expected one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) message += ", ";
    message += '`';
    message += names[i];
    message += '`';
  }
  reader.fail(message, at);
}

VariantTag read_variant_tag(Reader& reader, std::span<const std::string_view> names) {
  std::string scratch;
  int c = reader.peek();
  if (c == '"') {
    const size_t at = reader.offset();
    const std::string_view name = reader.read_string(scratch);
    const size_t index = find_name(names, name);
    if (index == names.size()) fail_unknown_variant(reader, name, names, at);
    return {index, false, at};
  }
  if (c != '{') reader.fail_expected_value();
  reader.advance();
  c = reader.peek();
  // An empty object names no alternative, so it is rejected as expected value at the brace.
  if (c == '}') reader.fail("expected value", reader.offset());
  if (c == Reader::kEnd) reader.fail("EOF while parsing an object", reader.offset());
  if (c != '"') reader.fail("key must be a string", reader.offset());
  const size_t at = reader.offset();
  const std::string_view name = reader.read_string(scratch);
  const size_t index = find_name(names, name);
  if (index == names.size()) fail_unknown_variant(reader, name, names, at);
  c = reader.peek();
  if (c == Reader::kEnd) reader.fail("EOF while parsing an object", reader.offset());
  if (c != ':') reader.fail("expected `:`", reader.offset());
  reader.advance();
  return {index, true, at};
}

void end_variant(Reader& reader, const VariantTag& tag) {
  // A bare-string tag has no brace to close. In object form, a second member after the value fails
  // as expected value.
  if (!tag.object_form) return;
  const int c = reader.peek();
  if (c == '}') {
    reader.advance();
    return;
  }
  if (c == Reader::kEnd) reader.fail("EOF while parsing an object", reader.offset());
  reader.fail("expected value", reader.offset());
}

}  // namespace tamsel::json
