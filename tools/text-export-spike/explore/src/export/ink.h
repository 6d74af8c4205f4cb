#pragma once

// Ink: a rendering's alpha, ours drawn from the engine's glyph images, and the two compared label
// by label.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "markup.h"
#include "text_export_explore/export.h"

namespace text_export_spike::explore::detail {

struct InkPlane {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> alpha;  // row-major, 0 where nothing was drawn
  uint8_t at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    return alpha[static_cast<size_t>(y) * width + x];
  }
};

// The alpha of a PNG a receiver wrote; OutputError naming `who` when it cannot be read.
InkPlane read_png_alpha(const std::string& path, const std::string& who);

// A label's slot on its page, device pixels: from its top-left corner, its rows and the em below.
struct Slot {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
Slot slot_of(const PlacedLabel& label, const ExportPage& page);

// Our own picture of the label in its slot: the engine's glyph images where our layout puts them.
InkPlane our_ink(Layouter& layouter, const Label& label, const Pass& pass, const Slot& slot);

// The receiver's ink in the slot against ours. A row of ours is found by its band (from its top
// to the next row's); its ink's extent is where alpha reaches kInkAlpha. Its rows differ when a
// band of ours with ink has none, when ink lies below our last row (a row added), or when a row's
// ink starts or ends more than half an em from ours (a word moved); its width drift is the
// difference of the two extents' widths, over the rows that kept theirs. It overflows when ink
// reaches more than a pixel beyond the box and beyond our own ink. Its ink is off by the share of
// pixels inked in either picture whose alphas differ by more than one of 16 levels, after moving
// the receiver's picture by the whole pixels (up to 2 each way) that align it best.
inline constexpr uint8_t kInkAlpha = 64;
inline constexpr int kLevel = 256 / 16;
ExportLabelResult compare_ink(const InkPlane& ours, const InkPlane& page, const Slot& slot,
                              const PlacedLabel& label, float pixel_ratio);

// The receiver's own account of the label's rows (device px from the file's corner), where it
// gives one: it replaces the ink's width drift by the difference of each row's box from ours, and
// adds the faults the ink cannot see. Its rows differ when the receiver broke it into another
// number of lines, lost one of our rows, or broke one into several lines (a box taller than one
// and a half of our rows); it overflows when a row ends more than a pixel past the box.
void compare_geometry(ExportLabelResult& result, const PlacedLabel& label,
                      std::span<const ReceivedRow> rows, std::optional<int32_t> lines,
                      float pixel_ratio);

// The slot of `page` as a plane of its own.
InkPlane crop(const InkPlane& page, const Slot& slot);

}  // namespace text_export_spike::explore::detail
