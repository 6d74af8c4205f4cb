/*
 * Reads a receiver's PNG into a plane of ink alpha, draws our own plane for the same label from
 * the engine's glyph images, and compares the two. slot_of fixes the label's rectangle on its page
 * in device pixels, and our_ink fills a plane of exactly that size. compare_ink measures the
 * receiver's page plane inside that slot against ours: first band by band along our rows, then as
 * a share of differing pixels under the best small shift. compare_geometry resets the drift
 * figures and recomputes them from the receiver's reported row boxes, while only ever setting the
 * flags, so calling it after compare_ink keeps the faults the ink already found.
 */
#include "ink.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>

#include "text/engine.h"
#include "text/layout.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore::detail {
namespace {

// Rounds to the nearest whole pixel, with halves away from zero, so 12.5 gives 13 and -2.5 gives
// -3. A non-finite value gives 0, and the clamp to plus or minus a million keeps the int cast in
// range.
int to_px(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), -1e6, 1e6));
}

// The columns [left, right] where a band's ink reaches kInkAlpha; left > right when none.
struct Extent {
  // The sentinels lie far outside any plane, so the first inked column replaces both through min
  // and max.
  int left = 1 << 30;
  int right = -(1 << 30);
  bool empty() const { return left > right; }
};

// Scans rows [top, bottom) and columns [0, width) from the origin (x0, y0). Columns are reported
// relative to x0, so an extent of our plane (origin 0, 0) and one of the page (origin at the slot)
// share coordinates. at() gives 0 outside the plane, so a band reaching past an edge just finds no
// ink there.
Extent extent(const InkPlane& plane, int x0, int y0, int top, int bottom, int width) {
  Extent e;
  for (int y = top; y < bottom; ++y) {
    for (int x = 0; x < width; ++x) {
      if (plane.at(x0 + x, y0 + y) >= kInkAlpha)
        e.left = std::min(e.left, x), e.right = std::max(e.right, x);
    }
  }
  return e;
}

}  // namespace

// Every failure path ends at the single size check below, with the file closed and the libpng
// image freed first.
InkPlane read_png_alpha(const std::string& path, const std::string& who) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) throw OutputError(who + ": wrote no picture " + path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  InkPlane plane;
  if (png_image_begin_read_from_stdio(&image, file)) {
    // An opaque picture (a browser's screenshot) is black ink on white: its ink is its darkness.
    const bool opaque = (image.format & PNG_FORMAT_FLAG_ALPHA) == 0;
    // Whatever the file holds, libpng is asked to convert it to gray plus alpha, two bytes per
    // pixel, with gray first.
    image.format = PNG_FORMAT_GA;
    plane.width = static_cast<int>(image.width);
    plane.height = static_cast<int>(image.height);
    // The buffer size follows from the format just requested, so for 8-bit gray plus alpha it is
    // width times height times two.
    std::vector<uint8_t> ga(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, ga.data(), 0, nullptr)) {
      plane.alpha.resize(ga.size() / 2);
      for (size_t i = 0; i < plane.alpha.size(); ++i) {
        // For an opaque file, gray 200 gives ink 55 and pure black gives 255. Otherwise the alpha
        // byte is taken as it stands.
        plane.alpha[i] = opaque ? static_cast<uint8_t>(255 - ga[2 * i]) : ga[2 * i + 1];
      }
    }
  }
  // This runs whether or not reading began, so the image is always freed before the file is
  // closed.
  png_image_free(&image);
  std::fclose(file);
  // An unreadable file leaves width 0 and an empty alpha, which still fails here because width is
  // 0. A partial read fails because the sizes disagree.
  if (plane.alpha.size() != static_cast<size_t>(plane.width) * plane.height || plane.width == 0) {
    throw OutputError(who + ": its picture " + path + " is no PNG we can read");
  }
  return plane;
}

// The slot's origin is the label's CSS position times the ratio, rounded. Its width runs to the
// page's right edge, and its height is the rows plus one em, rounded up and clamped at the page
// bottom. For example, at y 10.3 with r 2 the origin is 21. With a height of 30 and font_px 16,
// the height is 92, cut to 79 on a page 100 high.
Slot slot_of(const PlacedLabel& label, const ExportPage& page) {
  const float r = page.pass.pixel_ratio;
  Slot s;
  s.x = to_px(label.x * r);
  s.y = to_px(label.y * r);
  s.width = std::max(0, page.width_px - s.x);
  s.height = std::clamp(static_cast<int>(std::ceil((label.height + label.font_px) * r)), 0,
                        std::max(0, page.height_px - s.y));
  return s;
}

// The plane has the slot's size and starts at zero. Layout positions are CSS pixels from the
// label's corner, so scaling them by the ratio places them inside the slot.
InkPlane our_ink(Layouter& layouter, const Label& label, const Pass& pass, const Slot& slot) {
  InkPlane plane{slot.width, slot.height,
                 std::vector<uint8_t>(static_cast<size_t>(slot.width) * slot.height)};
  struct Placed {
    uint32_t id;
    int pen, baseline, quarter;
  };
  std::vector<Placed> glyphs;
  float ppem = 0.0f;
  {
    // This is the same lay_view call, with the same zoom and ratio, that place() in markup.cpp
    // uses for the placed rows. Our picture therefore matches the rows that compare_ink measures.
    const tamsel::text::Layout& layout = layouter.lay_view(label, pass.zoom, pass.pixel_ratio);
    ppem = layout.pixels_per_em;
    for (const tamsel::text::LayoutRow& row : layout.rows) {
      for (const tamsel::text::RunGlyph& g : row.run()) {
        glyphs.push_back({g.id, to_px((row.x + g.x) * pass.pixel_ratio),
                          to_px((row.y + g.y) * pass.pixel_ratio), g.quarter});
      }
    }
  }
  // Images first, pixels after: asking for an image may move the atlas.
  std::vector<tamsel::text::GlyphImage> images;
  tamsel::text::Engine& engine = layouter.engine();
  for (const Placed& g : glyphs) {
    const tamsel::text::GlyphImage* image = engine.glyph_image(g.id, ppem, g.quarter);
    // Each image is copied by value, and a glyph with no image gets a default GlyphImage.
    images.push_back(image ? *image : tamsel::text::GlyphImage{});
  }
  const tamsel::text::AtlasView atlas = engine.atlas();
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const tamsel::text::GlyphImage& image = images[i];
    // The glyph is skipped when its image has no width or when its rows would reach past the
    // atlas.
    if (image.width == 0 || image.y + image.height > atlas.height) continue;
    // image.left is an offset to the right of the pen. image.top is measured upward from the
    // baseline, hence the subtraction.
    const int x0 = glyphs[i].pen + image.left, y0 = glyphs[i].baseline - image.top;
    for (int y = 0; y < image.height; ++y) {
      // Rows and columns falling outside the slot are clipped, one pixel at a time.
      if (y0 + y < 0 || y0 + y >= plane.height) continue;
      for (int x = 0; x < image.width; ++x) {
        if (x0 + x < 0 || x0 + x >= plane.width) continue;
        uint8_t& out = plane.alpha[static_cast<size_t>(y0 + y) * plane.width + x0 + x];
        // Overlapping glyphs take the larger alpha rather than a sum, so the result never passes
        // 255.
        out = std::max(out,
                       atlas.pixels[static_cast<size_t>(image.y + y) * atlas.width + image.x + x]);
      }
    }
  }
  // The engine maps coverage c to alpha 2c − c² (darker, for its own screens); a receiver draws
  // coverage, and so is compared with ours undone: c = 1 − √(1 − a).
  static const std::array<uint8_t, 256> kCoverage = [] {
    // The table is built once. For example, a = 191 (from coverage 0.5, which gives 2c − c² =
    // 0.75) maps back to 127, and a = 255 stays 255.
    std::array<uint8_t, 256> table{};
    for (int a = 0; a < 256; ++a) {
      table[static_cast<size_t>(a)] =
          static_cast<uint8_t>(std::lround(255.0 * (1.0 - std::sqrt(1.0 - a / 255.0))));
    }
    return table;
  }();
  for (uint8_t& a : plane.alpha) a = kCoverage[a];
  return plane;
}

// Parts of the slot lying outside the page read as 0 through at().
InkPlane crop(const InkPlane& page, const Slot& slot) {
  InkPlane out{slot.width, slot.height,
               std::vector<uint8_t>(static_cast<size_t>(slot.width) * slot.height)};
  for (int y = 0; y < slot.height; ++y) {
    for (int x = 0; x < slot.width; ++x) {
      out.alpha[static_cast<size_t>(y) * slot.width + x] = page.at(slot.x + x, slot.y + y);
    }
  }
  return out;
}

ExportLabelResult compare_ink(const InkPlane& ours, const InkPlane& page, const Slot& slot,
                              const PlacedLabel& label, float pixel_ratio) {
  ExportLabelResult result;
  result.label = label.corpus;
  result.missing = label.missing;
  // One em in device pixels. Half of it is the tolerance for where a row's ink starts and ends.
  const double em = label.font_px * pixel_ratio;
  const int rows_bottom = to_px(label.height * pixel_ratio);
  // Each band runs from its row's top to the next row's top. The last band ends at the label's
  // height.
  for (size_t r = 0; r < label.rows.size(); ++r) {
    const int top = to_px(label.rows[r].top * pixel_ratio);
    const int bottom =
        r + 1 < label.rows.size() ? to_px(label.rows[r + 1].top * pixel_ratio) : rows_bottom;
    const Extent mine = extent(ours, 0, 0, top, bottom, slot.width);
    const Extent theirs = extent(page, slot.x, slot.y, top, bottom, slot.width);
    // A band where we drew nothing, such as a row of spaces, is neither checked nor counted.
    if (mine.empty()) continue;
    // With em 32 the tolerance is 16 px, so ink starting 17 px from ours marks the rows as
    // differing.
    if (theirs.empty() || std::abs(theirs.left - mine.left) > em / 2 ||
        std::abs(theirs.right - mine.right) > em / 2) {
      result.rows_differ = true;
      if (theirs.empty()) continue;
    }
    // For example, ours spanning columns 10 to 110 and theirs spanning 12 to 115 gives a drift of
    // 3.
    const double drift = std::abs((theirs.right - theirs.left) - (mine.right - mine.left));
    result.drift_max_px = std::max(result.drift_max_px, drift);
    result.drift_sum_px += drift;
    ++result.drift_rows;
    if (label.box) {
      // The box is measured from the label's left edge, which is also the slot's column 0.
      const int box = to_px(*label.box * pixel_ratio);
      // Both conditions must hold, so ink of ours that already passes the box, such as an
      // unbreakable word, is flagged only when the receiver goes further still.
      if (theirs.right > box + 1 && theirs.right > mine.right + 1) result.overflows = true;
    }
  }
  // Ink a quarter em below our last row is a row we did not write.
  if (!extent(page, slot.x, slot.y, rows_bottom + to_px(em / 4), slot.height, slot.width).empty()) {
    result.rows_differ = true;
  }

  // The ink off, over the box holding both pictures' ink and the shifts.
  const Extent all_mine = extent(ours, 0, 0, 0, slot.height, slot.width);
  const Extent all_theirs = extent(page, slot.x, slot.y, 0, slot.height, slot.width);
  // When neither picture has ink, ink_off stays as ExportLabelResult holds it.
  if (all_mine.empty() && all_theirs.empty()) return result;
  // The window is widened by 3 columns on each side, more than the largest shift of 2, and is
  // clamped to the slot.
  const int left = std::max(0, std::min(all_mine.left, all_theirs.left) - 3);
  const int right = std::min(slot.width - 1, std::max(all_mine.right, all_theirs.right) + 3);
  // 1.0 is the worst possible share, and it stays 1.0 if no shift finds an inked pixel.
  double best = 1.0;
  // The loops try all 25 shifts of the receiver's picture, up to 2 px each way.
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      int64_t inked = 0, off = 0;
      for (int y = 0; y < slot.height; ++y) {
        for (int x = left; x <= right; ++x) {
          const int a = ours.at(x, y), b = page.at(slot.x + x + dx, slot.y + y + dy);
          // A pixel counts only when either alpha exceeds kLevel (16). For example, 200 against
          // 180 differs by 20 and is off, while 200 against 190 is not.
          if (std::max(a, b) <= kLevel) continue;
          ++inked;
          off += std::abs(a - b) > kLevel;
        }
      }
      if (inked > 0) best = std::min(best, static_cast<double>(off) / static_cast<double>(inked));
    }
  }
  result.ink_off = best;
  return result;
}

void compare_geometry(ExportLabelResult& result, const PlacedLabel& label,
                      std::span<const ReceivedRow> rows, std::optional<int32_t> lines,
                      float pixel_ratio) {
  const double ratio = pixel_ratio;
  // Drift from the ink is discarded, but rows_differ and overflows are kept and can only be set
  // further below.
  result.drift_max_px = result.drift_sum_px = 0.0;
  result.drift_rows = 0;
  if (lines && *lines != static_cast<int32_t>(label.rows.size())) result.rows_differ = true;
  std::vector<bool> seen(label.rows.size(), false);
  // The box's right edge is in device pixels from the file's corner, the same frame as the
  // received rows.
  const double box_right = label.box ? (label.x + *label.box) * ratio : 0.0;
  for (const ReceivedRow& row : rows) {
    // Row indices outside our rows are ignored and do not count towards drift.
    if (row.row < 0 || static_cast<size_t>(row.row) >= label.rows.size()) continue;
    const PlacedRow& ours = label.rows[static_cast<size_t>(row.row)];
    seen[static_cast<size_t>(row.row)] = true;
    // For example, a row of ours 20 CSS px high at ratio 2 is 40 px, so a received box taller than
    // 60 px means the receiver broke it into several lines.
    if (row.height > 1.5 * ours.height * ratio) result.rows_differ = true;
    if (label.box && row.x + row.width > box_right + 1.0) result.overflows = true;
    // Drift compares each received width with our row's width scaled to device pixels.
    const double drift = std::abs(row.width - ours.width * ratio);
    result.drift_max_px = std::max(result.drift_max_px, drift);
    result.drift_sum_px += drift;
    ++result.drift_rows;
  }
  // A receiver that re-breaks the text (rewrap) marks no rows of ours: its line count tells.
  if (!rows.empty() && std::find(seen.begin(), seen.end(), false) != seen.end()) {
    result.rows_differ = true;
  }
}

}  // namespace text_export_spike::explore::detail
