#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "text/options.h"
#include "text_export_explore/measure.h"
#include "text_export_spike/label.h"
#include "text_export_spike/layouter.h"

namespace tamsel::text {
class Engine;
class Layout;
}  // namespace tamsel::text

namespace text_export_spike::explore {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// Two colours that stay apart for colour-blind readers; where both inks meet, they multiply.
inline constexpr Rgb kReferenceInk{0, 114, 178};
inline constexpr Rgb kZoomedInk{213, 94, 0};
inline constexpr Rgb kLimitLine{0, 158, 115};
inline constexpr Rgb kPaper{255, 255, 255};
// The strips' captions: a grey no ink is mistaken for, dark enough to read on paper.
inline constexpr Rgb kCaptionInk{96, 96, 96};

// An indexed picture: each physical pixel of the pass enlarged to a scale × scale block, with
// captions over it at screen pixels. Kept as drawn, not enlarged: the encoder never needs the
// enlarged pixels.
struct Picture {
  int width = 0;  // screen pixels: physical_width × scale
  int height = 0;
  int scale = 1;  // screen pixels per physical pixel of the pass
  int physical_width = 0;
  std::vector<uint8_t> physical;  // one palette index per physical pixel, row-major
  // A caption's palette indices at screen pixels, 0 where it leaves the picture showing. No two
  // overlays share a row.
  struct Overlay {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<uint8_t> indices;
  };
  std::vector<Overlay> overlays;
  std::vector<Rgb> palette;

  // The palette index at screen pixel (x, y).
  uint8_t index(int x, int y) const {
    for (const Overlay& o : overlays) {
      if (x >= o.x && x < o.x + o.width && y >= o.y && y < o.y + o.height) {
        const uint8_t index = o.indices[static_cast<size_t>(y - o.y) * o.width + (x - o.x)];
        if (index != 0) return index;
      }
    }
    return physical[static_cast<size_t>(y / scale) * physical_width + x / scale];
  }
  Rgb at(int x, int y) const { return palette[index(x, y)]; }
};

// How many times larger the rows of `label` at `pass` are rendered to be read, where its enlarged
// physical pixels are too few to read (an em under 6 of them); 0 where they are enough.
int reading_scale(const Label& label, const Pass& pass);

// Draws labels the way the engine would put them on screen: the reference layout scaled by the
// zoom in one ink, the zoomed layout in the other, with the wrap limit, on one x axis in the
// pass's physical pixels, from the engine's own glyph images.
class PictureMaker {
 public:
  // Takes the reference layouts from `reference`, the zoomed ones and every glyph image from
  // `zoomed`: the layouts a pass has just measured are one cache lookup away, and one atlas
  // serves every picture of the mode. Both Layouters must outlive this maker and be built with
  // `settings`.
  PictureMaker(Layouter& reference, Layouter& zoomed, const EngineSettings& settings);
  ~PictureMaker();
  PictureMaker(const PictureMaker&) = delete;
  PictureMaker& operator=(const PictureMaker&) = delete;

  // Strips: the reference rows scaled by the zoom above the zoomed rows, each under a caption,
  // so rows whose words moved stay readable. The rows `first_row` and `first_row` + 1 of both
  // layouts, where a break moved; rows wider than a window of 400 physical pixels are shown by
  // their right end, `first_row` alone (a right-to-left row by its first words and its break,
  // cut between them). Each physical pixel becomes n × n pixels (nearest neighbour), n in 1..16:
  // at least `scale` and enough for the pass's font size (em in physical pixels) to reach 12
  // screen pixels. `Picture::scale` is the n used.
  Picture draw(const Label& label, const Pass& pass, size_t first_row, int scale = 1);
  // The same strips for reading: the glyphs rendered reading_scale() times larger on the pass's
  // own pens (rows, breaks and limit where the pass puts them), one screen pixel each. Not the
  // pass's pixels: the picture `draw` gives is the evidence.
  Picture draw_for_reading(const Label& label, const Pass& pass, size_t first_row);

 private:
  Picture draw_scaled(const Label& label, const Pass& pass, size_t first_row, int factor,
                      int render);
  struct Captions;
  const Captions& captions();

  std::unique_ptr<Captions> captions_;  // laid out at the first strips drawn
  Layouter* reference_;
  Layouter* zoomed_;
  EngineSettings settings_;
};

}  // namespace text_export_spike::explore
