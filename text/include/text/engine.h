#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "text/font_collection.h"
#include "text/glyph_image.h"
#include "text/layout.h"
#include "text/options.h"
#include "text/request.h"
#include "text/rules.h"

namespace tamsel::text {

// The text layout engine: one font collection, its shaping and break caches, the layout cache
// and the glyph atlas. Single-threaded; results never depend on what the caches hold.
class Engine {
 public:
  // Each family's fonts that have font data are its fallback chain, in order: a grapheme cluster
  // the first lacks comes from the first that has it. A family without any uses the other
  // family's. Every font is read here, once; one that cannot be read, or a collection without
  // usable font, stops the program with a message naming it.
  Engine(Options options, FontCollection fonts);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Starts a pass under `options`. Layouts cached under other options are kept for when those
  // return; a full glyph atlas is started afresh.
  void begin_pass(const Options& options);

  // Lays `request` out at `pixel_ratio` physical pixels per point. A ratio that is not finite and
  // positive is taken as 1. The result owns a copy of the cached layout.
  std::shared_ptr<const Layout> layout(const LayoutRequest& request, float pixel_ratio);

  // The same layout borrowed from the cache, without a copy: valid until the next call on this
  // engine.
  const Layout& layout_view(const LayoutRequest& request, float pixel_ratio);

  // How far the characters in bytes [begin, end) of the request's text reach on a row starting at
  // `begin`, in points, as the wrap measures them at `pixel_ratio`: the farthest pen after one of
  // their glyphs (hanging white space aside), from where that row is measured, on the pixel grid
  // of their whole paragraph. A row holding them stays within wrap_limit when this is at most the
  // limit; the same glyphs laid out alone may measure otherwise. `end` stops at the paragraph's
  // end.
  double row_reach(const LayoutRequest& request, float pixel_ratio, size_t begin, size_t end);

  // The glyph image of a glyph at a size and sub-pixel quarter, rendered on first request;
  // nullptr for kNoGlyph and for images too big for the atlas.
  const GlyphImage* glyph_image(uint32_t glyph, float pixels_per_em, int quarter);

  // The glyph's unhinted outline at `pixels_per_em` as SVG path data, in pixels from its pen on
  // the baseline, y downwards, to 1/100 pixel: what an exporter draws instead of the text. Empty
  // for kNoGlyph, a glyph without ink, and a size that is not finite and positive.
  std::string glyph_outline_svg(uint32_t glyph, float pixels_per_em);

  // The name (in the collection) of the font a glyph id comes from; empty for kNoGlyph.
  std::string_view font_name(uint32_t glyph) const;

  // The pixels of the atlas glyph_image renders into; empty before the first glyph_image and
  // after begin_pass started the atlas afresh.
  AtlasView atlas() const;

  // Drops every cached layout, shaped paragraph and advance (benchmarks measure cold layouts).
  void clear_caches();
  // Drops cached layouts and shaped paragraphs, keeping advances and glyph images: for a caller
  // moving on to texts it will not ask for again. Left in, the old texts' blocks would have been
  // asked for most often lately and keep the new ones out, which then grow the caches.
  void forget_texts();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tamsel::text
