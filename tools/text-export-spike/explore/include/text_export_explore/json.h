#pragma once

// summary.json: the tables, machine-readable.
#include <string>
#include <string_view>

#include "text_export_explore/summary.h"

namespace text_export_spike::explore {

// A JSON string literal, quotes included; bytes that are not well-formed UTF-8, and NUL, become
// U+FFFD.
std::string json_string(std::string_view text);

std::string summary_json(const ExploreSummary& summary);

}  // namespace text_export_spike::explore
