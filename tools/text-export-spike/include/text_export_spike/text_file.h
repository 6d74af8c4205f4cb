#pragma once

#include <string>

namespace text_export_spike {

// The whole file at `path`, checked to be well-formed UTF-8. Throws base::Error with the system's
// words for an open or read error, or "invalid UTF-8 at byte offset N" at the first bad sequence.
std::string read_utf8_file(const std::string& path);

}  // namespace text_export_spike
