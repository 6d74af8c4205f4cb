/*
 * Builds the deduplicated label corpus. LabelKey turns a Label into a key whose floats are
 * compared by their bits. add_label appends a label to the corpus only when its key is new.
 * add_built_in_labels feeds the fixed table through add_label, and for each row that wraps it also
 * adds one label per width in WRAP_WIDTH_SWEEP.
 */
#include "text_export_spike/label_set.h"

#include <bit>
#include <utility>

namespace text_export_spike {

LabelKey::LabelKey(const Label& label)
    : text(label.text), font_size_bits(std::bit_cast<uint32_t>(label.font_size)) {
  if (label.wrap_width) wrap_width_bits = std::bit_cast<uint32_t>(*label.wrap_width);
}

void add_label(LabelKeySet& set, std::vector<Label>& corpus, Label label) {
  // The set decides: a later label with an equal key is dropped, so the corpus keeps first-seen
  // order.
  if (set.emplace(label).second) corpus.push_back(std::move(label));
}

const std::array<BuiltInLabel, 9> BUILT_IN_LABELS{{
    {"AVATAR Wave To Ty Yo P. F. LT", 14.0f, std::nullopt},
    {"office affinity fluff affluent finally", 14.0f, std::nullopt},
    {"Transfer function H(s) = K / (1 + s\u03C4)", 13.0f, std::nullopt},
    {"\u00B15 V \u2192 3.3 V \u00B7 10 \u00B5F \u00B7 47 k\u03A9 \u00B7 25 \u00B0C", 12.0f,
     std::nullopt},
    {"1,234.56 \u00B7 0x7FFF_FFFF \u00B7 v2.0.1-rc3", 12.0f, std::nullopt},
    {"The regulator keeps the rail within tolerance while the load steps from idle to full "
     "draw; the loop compensation trades overshoot for settling time.",
     12.0f, 180.0f},
    {"Sensor fusion: accelerometer, gyroscope and magnetometer feed an extended Kalman filter "
     "whose covariance is re-seeded on every calibration.",
     16.0f, 240.0f},
    {"Waveform AV-To-Ty kerning", 48.0f, std::nullopt},
    {"office affinity", 48.0f, std::nullopt},
}};

const std::array<float, 114> WRAP_WIDTH_SWEEP = [] {
  std::array<float, 114> widths{};
  // The widths are 60 + 3i for i from 0 to 113, giving 60, 63, ..., 399.
  for (size_t i = 0; i < widths.size(); ++i) widths[i] = static_cast<float>(60 + 3 * i);
  return widths;
}();

void add_built_in_labels(LabelKeySet& set, std::vector<Label>& corpus) {
  for (const BuiltInLabel& row : BUILT_IN_LABELS) {
    add_label(set, corpus, Label{std::string(row.text), row.wrap_width, row.font_size});
    // Only wrapping rows are swept. Their own widths, 180 and 240, are also sweep entries (i = 40
    // and i = 60), so add_label drops the repeats: 7 unwrapped labels plus 2 × 114 wrapped ones
    // make 235.
    if (!row.wrap_width) continue;
    for (float width : WRAP_WIDTH_SWEEP) {
      add_label(set, corpus, Label{std::string(row.text), width, row.font_size});
    }
  }
}

}  // namespace text_export_spike
