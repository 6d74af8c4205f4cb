#pragma once

#include <string_view>
#include <vector>

namespace text_export_spike::explore {

// The whole t1_zoom_explore run for the arguments after the program name: 0 after a complete
// report, 2 for a usage error or an --out that holds someone else's files, 101 when the scene
// cannot be read or the report cannot be written.
int run_explore(const std::vector<std::string_view>& args);

}  // namespace text_export_spike::explore
