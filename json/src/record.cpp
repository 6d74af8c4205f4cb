/*
 * Builds the record-form error messages through Reader::fail. fail_invalid_length points at the
 * reader's last token, which is the closing bracket of an array that fell short.
 */
#include "json/record.h"

namespace tamsel::json::detail {

void fail_duplicate_field(const Reader& reader, std::string_view name, size_t at) {
  reader.fail("duplicate field `" + std::string(name) + "`", at);
}

void fail_missing_field(const Reader& reader, std::string_view name, size_t at) {
  reader.fail("missing field `" + std::string(name) + "`", at);
}

void fail_invalid_length(const Reader& reader, size_t present, std::string_view count_text) {
  reader.fail("invalid length " + std::to_string(present) + ", expected " + std::string(count_text),
              reader.token_start());
}

}  // namespace tamsel::json::detail
