#pragma once

// What a run compares: the engine variants, each in both hinting modes, at its passes. Every
// table, file and picture of the report is keyed on a variant and hinting mode: a RunKey.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "text_export_spike/layouter.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {

// One engine variant: a named change to the experiment's wrapping and the settings it runs
// with. Each gets its own Layouters per hinting mode; everything the report says of a variant
// comes from this table.
struct Variant {
  std::string_view name;    // in summary.json, labels.csv, file names and on the page
  std::string_view change;  // what it changes, as the page says it
  EngineSettings settings;
};
inline constexpr auto kVariants = std::to_array<Variant>({
    {"measured",
     "the experiment's options: quarter-pixel glyph placement, row widths to 1/32 pt, 0.5 pt of "
     "wrapping slack",
     {}},
    {"whole-pixel",
     "sub-pixel placement off: glyphs on whole pixels with hinted advances",
     {.subpixel_placement = false}},
    {"unrounded",
     "UI-grid rounding off: exact row widths and no wrapping slack",
     {.round_output_to_gui = false}},
    {"hung-spaces",
     "white space at a row's end hangs past the limit: it never decides a break, never starts a "
     "row, and is not part of the width a row is measured by",
     {.hang_trailing_spaces = true}},
    {"exact-limit",
     "the limit at a scale is the wrap width × zoom as it is, not taken to whole points, plus "
     "0.5 pt × zoom of slack",
     {.exact_wrap_limit = true}},
    {"scale-true",
     "hung-spaces and exact-limit together, without UI-grid rounding, with sub-pixel placement",
     {.subpixel_placement = true,
      .round_output_to_gui = false,
      .hang_trailing_spaces = true,
      .exact_wrap_limit = true}},
});
// The engine's options, by their names in EngineSettings: what an integrator sets to get a
// variant.
struct EngineOption {
  std::string_view name;
  bool EngineSettings::*value;
};
inline constexpr auto kEngineOptions = std::to_array<EngineOption>({
    {"hang_trailing_spaces", &EngineSettings::hang_trailing_spaces},
    {"exact_wrap_limit", &EngineSettings::exact_wrap_limit},
    {"round_output_to_gui", &EngineSettings::round_output_to_gui},
    {"subpixel_placement", &EngineSettings::subpixel_placement},
});
// Every engine option as `settings` has it: "hang_trailing_spaces on, exact_wrap_limit off, ...".
std::string engine_options_text(const EngineSettings& settings);

// The experiment's own variant: its numbers are t1_zoom's.
inline constexpr const Variant& kMeasured = kVariants[0];
inline bool is_measured(const Variant& variant) { return &variant == &kMeasured; }
// The row of kVariants named `name`; nullptr when there is none.
const Variant* find_variant(std::string_view name);

struct Pass {
  float zoom = 1.0f;
  float pixel_ratio = 1.0f;
};

// "10 % at dpr 2".
std::string pass_name(const Pass& pass);

// One variant in one hinting mode: what the report's tables, files and pictures are keyed on.
struct RunKey {
  const Variant* variant = &kMeasured;
  Hinting hinting = Hinting::Off;

  // Its place among every variant in both modes: kVariants order, each Off then On.
  size_t index() const {
    return static_cast<size_t>(variant - kVariants.data()) * kHintingModes.size() + hinted();
  }
  size_t hinted() const { return hinting == Hinting::On ? 1 : 0; }
  // "measured · hinting Off", as the page and the progress bar name it.
  std::string title() const;
  // "measured-off": the page's anchor of its section.
  std::string anchor() const;
  // Its picture of corpus label `label` at `pass`, a file name under pictures/.
  std::string picture_name(const Pass& pass, size_t label) const;
};
inline constexpr size_t kRunKeys = kVariants.size() * kHintingModes.size();

}  // namespace text_export_spike::explore
