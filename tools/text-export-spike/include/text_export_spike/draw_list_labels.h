#pragma once

#include <string>
#include <vector>

#include "text_export_spike/label.h"
#include "text_export_spike/label_set.h"

namespace text_export_spike {

// Reads the whole draw list at `path` and adds one label per Text, RotatedText and TextWrapped
// operation, in document order. Throws base::Error (without the path) when the file cannot be
// read or parsed, and then has added nothing.
void add_draw_list_labels(const std::string& path, LabelKeySet& set, std::vector<Label>& corpus);

}  // namespace text_export_spike
