#pragma once

#include <string>
#include <vector>

#include "text_export_spike/label.h"

namespace text_export_spike {

// The recorded scene, fixed when the program is built: this tool's source directory followed by
// "/../tessellation-bench/drawlist_world.json", the ".." kept as it is.
extern const char* const DRAW_LIST_PATH;

// The labels of the draw list at `draw_list_path`, then the built-in labels; distinct, in
// first-addition order. When the draw list cannot be read or parsed, stops the program
// (status 101) with the path, ": " and the reason.
std::vector<Label> labels_from(const std::string& draw_list_path);

// The corpus: labels_from(DRAW_LIST_PATH).
std::vector<Label> labels();

}  // namespace text_export_spike
