#pragma once

#include <cstddef>
#include <string>

namespace text_export_spike {

// The largest input read whole: a scene or label file beyond it is refused rather than read until
// memory runs out.
inline constexpr size_t kMaxInputBytes = size_t{1} << 31;  // 2 GiB

// The whole file at `path`, checked to be well-formed UTF-8; "-" is standard input. Only a regular
// file or a pipe is read: anything else (a device such as /dev/zero, a socket) is refused before a
// byte is read, and so is more than `max_bytes`. Throws base::Error with the system's words for an
// open or read error, "not a regular file or a pipe", "larger than N bytes", or "invalid UTF-8 at
// byte offset N" at the first bad sequence.
std::string read_utf8_file(const std::string& path, size_t max_bytes = kMaxInputBytes);

// The same without the UTF-8 check, for readers that place a bad sequence themselves.
std::string read_file(const std::string& path, size_t max_bytes = kMaxInputBytes);

}  // namespace text_export_spike
