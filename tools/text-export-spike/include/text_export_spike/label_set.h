#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_spike/label.h"

namespace text_export_spike {

// A label's identity: the text bytes and the bit patterns of its numbers, so 0 and -0 differ
// and no tolerance or normalisation applies. The order (bytes, then size bits, then absent
// before present width bits) is only the set's own.
struct LabelKey {
  std::string text;
  uint32_t font_size_bits = 0;
  std::optional<uint32_t> wrap_width_bits;

  explicit LabelKey(const Label& label);
  friend auto operator<=>(const LabelKey&, const LabelKey&) = default;
  friend bool operator==(const LabelKey&, const LabelKey&) = default;
};

using LabelKeySet = std::set<LabelKey>;

// Appends `label` to `corpus` unless a label with an equal key was added before.
void add_label(LabelKeySet& set, std::vector<Label>& corpus, Label label);

struct BuiltInLabel {
  std::string_view text;
  float font_size;
  std::optional<float> wrap_width;  // present: swept over WRAP_WIDTH_SWEEP too
};

extern const std::array<BuiltInLabel, 9> BUILT_IN_LABELS;

// 60, 63, ..., 399 points.
extern const std::array<float, 114> WRAP_WIDTH_SWEEP;

// Each built-in row, then for a row with a wrap width each sweep width, in that order.
void add_built_in_labels(LabelKeySet& set, std::vector<Label>& corpus);

}  // namespace text_export_spike
