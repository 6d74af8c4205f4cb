#pragma once

#include <optional>
#include <string>
#include <vector>

#include "text_export_spike/label.h"
#include "text_export_spike/label_set.h"

namespace text_export_spike {

// The recorded scene, fixed when the program is built: this tool's source directory followed by
// "/../tessellation-bench/drawlist_world.json", the ".." kept as it is.
extern const char* const DRAW_LIST_PATH;

// Reads the whole draw list at `path` and adds one label per Text, RotatedText and TextWrapped
// operation, in document order. On failure adds nothing and gives "<path>: <description>".
std::optional<std::string> add_draw_list_labels(const std::string& path, LabelKeySet& set,
                                                std::vector<Label>& corpus);

// The draw list's labels, then the built-in ones. Stops the program (status 101) with the message
// of add_draw_list_labels when the draw list cannot be read or parsed.
std::vector<Label> labels_from(const std::string& draw_list_path);

}  // namespace text_export_spike
