#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/options.h"
#include "text/request.h"
#include "text_export_spike/label.h"

namespace tamsel::text {
class Engine;
class Layout;
}  // namespace tamsel::text

namespace text_export_spike {

enum class Hinting : uint8_t { On, Off };

// "On" or "Off".
std::string_view to_string(Hinting hinting);
std::ostream& operator<<(std::ostream& out, Hinting hinting);

// One laid-out row, in points of the zoomed layout (not scaled back); y grows downwards from
// the top-left corner of the first row.
struct Row {
  std::string text;            // one character per glyph, never a newline
  std::vector<float> glyph_x;  // left pen position of each glyph plus the row's x offset
  float top = 0.0f;
  float baseline = 0.0f;  // top plus the first glyph's y; top when the row has no glyphs
  float width = 0.0f;     // a multiple of 1/32 point

  friend bool operator==(const Row&, const Row&) = default;
};

// The engine switches a Layouter can be built with besides hinting; the defaults are the
// experiment's own.
struct EngineSettings {
  bool subpixel_placement = true;     // off: hinted whole-pixel advances
  bool round_output_to_gui = true;    // off: no 1/32-point widths and no wrapping slack
  bool hang_trailing_spaces = false;  // white space at a row's end never decides its break
  // The limit is the wrap width × zoom as it is (not to whole points), with 0.5 pt × zoom of slack
  // whether or not widths are rounded: a limit that scales with the zoom.
  bool exact_wrap_limit = false;

  friend bool operator==(const EngineSettings&, const EngineSettings&) = default;
};

// A font of a Layouter's own: its bytes (borrowed: they must outlive every Layouter made with
// them), the face of a collection, and the name messages and pages know it by.
struct LayouterFont {
  std::string name;
  std::span<const std::byte> bytes;
  uint32_t face_index = 0;
};

// How much an engine keeps of the layouts it made (tamsel::text::Options): the engine's own
// budget suits laying the same labels out again and again; a run that asks for most layouts once
// is faster with less, as fresh memory costs more than the few layouts made again.
struct LayoutCacheBudget {
  size_t first_bytes = 0;
  size_t ceiling_bytes = 0;
};

// Owns one text layout engine holding the embedded font (or the fonts it is given), configured for
// one hinting mode.
class Layouter {
 public:
  explicit Layouter(Hinting hinting);
  Layouter(Hinting hinting, const EngineSettings& settings);
  // `fonts`: the fallback chain, first font first (a character the first lacks comes from the
  // first that has it); empty: the embedded Roboto. Every font is read here, once: one the engine
  // cannot read stops the program with a message naming it.
  Layouter(Hinting hinting, const EngineSettings& settings, std::span<const LayouterFont> fonts);
  // The same with the engine's layout cache held to `cache`: its first budget and ceiling, bytes.
  Layouter(Hinting hinting, const EngineSettings& settings, std::span<const LayouterFont> fonts,
           const LayoutCacheBudget& cache);
  // `settings` on the engine of `engine_of`, in its hinting mode and with its fonts: shaped
  // paragraphs, layouts and glyph images are shared, so variants laid out side by side shape each
  // text once. Layouters sharing an engine are used from one thread.
  Layouter(const Layouter& engine_of, const EngineSettings& settings);
  ~Layouter();
  Layouter(Layouter&&) noexcept;
  Layouter& operator=(Layouter&&) noexcept;

  // One engine pass: the label's font size and wrap width are multiplied by `zoom`;
  // `pixel_ratio` is physical pixels per point. Always gives at least one row.
  std::vector<Row> lay(const Label& label, float zoom, float pixel_ratio);

  // How far a row of the pass may reach, slack included, as the engine wraps: +infinity without a
  // wrap width.
  double wrap_limit(const Label& label, float zoom) const;

  // How far the label's bytes [begin, end) reach at the pass on a row starting at `begin`, in
  // points, as the engine's wrap measures them inside their paragraph (Engine::row_reach): set
  // against wrap_limit, what decides whether a row holds them.
  double row_reach(const Label& label, float zoom, float pixel_ratio, size_t begin, size_t end);

  // The width of the pass's first row, as `lay` gives it, without copying any row out.
  float first_row_width(const Label& label, float zoom, float pixel_ratio);

  // The same pass's engine result, glyph ids included, borrowed from the engine's cache: valid
  // until the next call on this Layouter. Laying out what `lay` just laid out costs one lookup.
  const tamsel::text::Layout& lay_view(const Label& label, float zoom, float pixel_ratio);

  // The engine itself, for its glyph images (the options of this Layouter's passes).
  tamsel::text::Engine& engine() { return *engine_; }
  const tamsel::text::Options& options() const { return options_; }

 private:
  std::shared_ptr<tamsel::text::Engine> engine_;
  tamsel::text::Options options_;  // the options that made engine_, handed to every pass
  // The request of every lay: only the text, size and wrap width change between calls, and
  // keeping it reuses the text's storage.
  tamsel::text::LayoutRequest request_;
  bool scaled_slack_ = false;  // the slack is 0.5 pt × zoom

  void set_wrap(tamsel::text::Wrapping& wrap, const Label& label, float zoom) const;
  // Begins a pass and makes request_ the label's at `zoom`.
  void set_request(const Label& label, float zoom);
  void apply(const EngineSettings& settings);
};

}  // namespace text_export_spike
