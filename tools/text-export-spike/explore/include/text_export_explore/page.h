#pragma once

// index.html: one self-contained page, readable without script or network.
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/summary.h"
#include "text_export_spike/label.h"

namespace text_export_spike::explore {

// Label texts come from an outside file: every writer below takes them as arbitrary bytes. Bytes
// that are not well-formed UTF-8, and NUL, become U+FFFD.
std::string html_escape(std::string_view text);
// A label's text as a person reads it on the page: escaped as html_escape does, with each
// invisible direction control (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) shown
// as a marked code point instead of reordering what follows. Callers isolate it (<bdi>).
std::string reading_html(std::string_view text);
std::string index_html(const ExploreSummary& summary, const std::vector<Label>& corpus);

}  // namespace text_export_spike::explore
