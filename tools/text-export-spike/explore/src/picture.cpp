#include "text_export_explore/picture.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>

#include "text/engine.h"

namespace text_export_spike::explore {
namespace {

namespace text = tamsel::text;

constexpr int kPad = 2;           // physical pixels around the ink
constexpr int kWindow = 400;      // physical pixels: wider rows are shown by their right end
constexpr int kBeyondLimit = 24;  // physical pixels shown right of the wrap limit at least
constexpr int kMaxScale = 16;
constexpr int kReferenceLevels = 15;  // palette: 15 reference alphas × 16 zoomed alphas + the line
constexpr int kZoomedLevels = 16;
constexpr uint8_t kLineIndex = kReferenceLevels * kZoomedLevels;

// One glyph as a picture needs it, in points of its layout.
struct Ink {
  double x = 0.0;         // the glyph's whole-pixel x, in points
  int quarter = 0;        // the sub-pixel quarter added to it
  double baseline = 0.0;  // from the block's top
  uint32_t id = text::kNoGlyph;
  size_t row = 0;
};
struct InkRow {
  double top = 0.0;
  double bottom = 0.0;
};
struct InkLayout {
  std::vector<Ink> glyphs;
  std::vector<InkRow> rows;
  float pixels_per_em = 0.0f;
};

// Everything the pictures read of an engine result.
InkLayout read_layout(const text::Layout& layout) {
  InkLayout out;
  out.pixels_per_em = layout.pixels_per_em;
  for (const text::LayoutRow& row : layout.rows) {
    for (const text::Glyph& glyph : row.glyphs) {
      out.glyphs.push_back(
          Ink{row.x + glyph.x, glyph.quarter, row.y + glyph.y, glyph.id, out.rows.size()});
    }
    out.rows.push_back(InkRow{row.y, static_cast<double>(row.y) + row.height});
  }
  return out;
}

// A glyph placed on the picture's physical pixel grid.
struct Placed {
  int pen = 0;       // whole pixel of the pen
  int quarter = 0;   // which rendering of the glyph image
  int baseline = 0;  // pixel row of the baseline
  uint32_t id = text::kNoGlyph;
  bool reference = false;
};

int to_pixel(double value) {
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::clamp(std::round(value), -1e6, 1e6));
}

// Quarter-pixel placement as the engine does it; whole pixels without sub-pixel placement.
void place_pen(double x_px, bool subpixel, Placed& placed) {
  if (!std::isfinite(x_px)) x_px = 0.0;
  x_px = std::clamp(x_px, -1e6, 1e6);
  if (!subpixel) {
    placed.pen = static_cast<int>(std::floor(x_px + 0.5));
    return;
  }
  const double n = std::floor(x_px + 0.125);
  placed.pen = static_cast<int>(n);
  placed.quarter = std::clamp(static_cast<int>(std::floor((x_px + 0.125 - n) * 4.0)), 0, 3);
}

std::vector<Rgb> make_palette() {
  std::vector<Rgb> palette;
  const auto mix = [](double a, double b, double t) { return a + (b - a) * t; };
  for (int r = 0; r < kReferenceLevels; ++r) {
    for (int z = 0; z < kZoomedLevels; ++z) {
      const double ar = r / double(kReferenceLevels - 1);
      const double az = z / double(kZoomedLevels - 1);
      const auto channel = [&](uint8_t paper, uint8_t reference, uint8_t zoomed) {
        const double base = mix(paper, reference, ar);
        const double multiplied = base * zoomed / 255.0;  // the two inks darken where they meet
        return static_cast<uint8_t>(std::lround(mix(base, multiplied, az)));
      };
      palette.push_back(Rgb{channel(kPaper.r, kReferenceInk.r, kZoomedInk.r),
                            channel(kPaper.g, kReferenceInk.g, kZoomedInk.g),
                            channel(kPaper.b, kReferenceInk.b, kZoomedInk.b)});
    }
  }
  palette.push_back(kLimitLine);
  return palette;
}

}  // namespace

PictureMaker::PictureMaker(Hinting hinting, const EngineSettings& settings)
    : own_(std::make_unique<Layouter>(hinting, settings)),
      reference_(own_.get()),
      zoomed_(own_.get()),
      settings_(settings) {}

PictureMaker::PictureMaker(Layouter& reference, Layouter& zoomed, const EngineSettings& settings)
    : reference_(&reference), zoomed_(&zoomed), settings_(settings) {}

PictureMaker::~PictureMaker() = default;

Picture PictureMaker::draw(const Label& label, const Pass& pass, size_t first_row, int scale) {
  const double zoom = pass.zoom;
  const double ratio = pass.pixel_ratio;
  const InkLayout reference = read_layout(reference_->lay_view(label, 1.0f, 1.0f));
  const InkLayout zoomed = read_layout(zoomed_->lay_view(label, pass.zoom, pass.pixel_ratio));
  text::Engine& engine = zoomed_->engine();

  // The rows around the break: `first_row` and the one after it, in both layouts, in points of
  // the zoomed layout. Rows too wide for the window are shown by their right end, where the next
  // row's start would not show anyway: then `first_row` alone.
  const double wrap_px = label.wrap_width ? *label.wrap_width * zoom * ratio : 0.0;
  const size_t last_row = first_row + (wrap_px + kBeyondLimit <= kWindow ? 1 : 0);
  double top = std::numeric_limits<double>::infinity();
  double bottom = -top;
  const auto take_rows = [&](const InkLayout& layout, double factor) {
    for (size_t r = first_row; r <= last_row && r < layout.rows.size(); ++r) {
      top = std::min(top, layout.rows[r].top * factor);
      bottom = std::max(bottom, layout.rows[r].bottom * factor);
    }
  };
  take_rows(reference, zoom);
  take_rows(zoomed, 1.0);
  if (!(top <= bottom)) top = bottom = 0.0;
  const int top_px = to_pixel(top * ratio);

  std::vector<Placed> glyphs;
  for (const Ink& ink : reference.glyphs) {
    if (ink.row < first_row || ink.row > last_row) continue;
    Placed placed;
    // The reference pen, quarter included, scaled into the pass's physical pixels.
    place_pen((ink.x + ink.quarter / 4.0) * zoom * ratio, settings_.subpixel_placement, placed);
    placed.baseline = to_pixel(ink.baseline * zoom * ratio) - top_px;
    placed.id = ink.id;
    placed.reference = true;
    glyphs.push_back(placed);
  }
  for (const Ink& ink : zoomed.glyphs) {
    if (ink.row < first_row || ink.row > last_row) continue;
    glyphs.push_back(Placed{to_pixel(ink.x * ratio), ink.quarter,
                            to_pixel(ink.baseline * ratio) - top_px, ink.id, false});
  }

  // The window, from the pens alone: no glyph reaches further right than one em past its pen.
  // Long rows are shown by their right end, where breaks happen; glyphs left of the window are
  // never rendered.
  const float ppem = zoomed.pixels_per_em;
  const int em = to_pixel(std::ceil(static_cast<double>(ppem)));
  const double limit = zoomed_->wrap_limit(label, pass.zoom);
  const int limit_px = std::isfinite(limit) ? to_pixel(limit * ratio) : -1;
  int right = limit_px + kBeyondLimit;
  for (const Placed& glyph : glyphs) right = std::max(right, glyph.pen + em);
  right = std::clamp(right, 1, 1 << 20);
  const int left = std::max(0, right - kWindow);
  std::erase_if(glyphs, [&](const Placed& glyph) { return glyph.pen + em < left; });

  // Images first, pixels after: asking for an image may grow the atlas and move its pixels. A
  // glyph missing because the atlas ran full gets a second chance in a fresh one.
  std::vector<text::GlyphImage> images(glyphs.size());
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool missing = false;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const text::GlyphImage* image = engine.glyph_image(glyphs[i].id, ppem, glyphs[i].quarter);
      images[i] = image ? *image : text::GlyphImage{};
      missing |= image == nullptr && glyphs[i].id != text::kNoGlyph;
    }
    if (!missing) break;
    engine.begin_pass(zoomed_->options());
  }

  int height = to_pixel((bottom - top) * ratio);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    height = std::max(height, glyphs[i].baseline - images[i].top + images[i].height);
  }
  const int width = right - left + 2 * kPad;
  height = std::clamp(height, 1, kWindow) + 2 * kPad;

  std::vector<uint8_t> alpha[2];
  for (auto& plane : alpha) plane.assign(static_cast<size_t>(width) * height, 0);
  std::vector<bool> inked(static_cast<size_t>(height), false);  // rows some glyph touched
  const text::AtlasView atlas = engine.atlas();
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const text::GlyphImage& image = images[i];
    if (image.width == 0 || image.y + image.height > atlas.height) continue;
    std::vector<uint8_t>& plane = alpha[glyphs[i].reference ? 0 : 1];
    const int x0 = kPad - left + glyphs[i].pen + image.left;
    const int y0 = kPad + glyphs[i].baseline - image.top;  // image rows grow downwards
    for (int row = std::max(0, -y0); row < image.height && y0 + row < height; ++row) {
      inked[static_cast<size_t>(y0 + row)] = true;
      const uint8_t* source =
          atlas.pixels.data() + static_cast<size_t>(image.y + row) * atlas.width + image.x;
      uint8_t* target = plane.data() + static_cast<size_t>(y0 + row) * width;
      for (int column = std::max(0, -x0); column < image.width && x0 + column < width; ++column) {
        target[x0 + column] = std::max(target[x0 + column], source[column]);
      }
    }
  }

  // Alpha to palette index, once for all 256 values: the reference level's row of the palette
  // plus the zoomed level.
  static const auto levels = [] {
    std::array<std::array<uint8_t, 256>, 2> table{};
    for (int a = 0; a < 256; ++a) {
      table[0][a] = static_cast<uint8_t>((a * (kReferenceLevels - 1) + 127) / 255 * kZoomedLevels);
      table[1][a] = static_cast<uint8_t>((a * (kZoomedLevels - 1) + 127) / 255);
    }
    return table;
  }();
  const std::array<uint8_t, 256>& reference_index = levels[0];
  const std::array<uint8_t, 256>& zoomed_index = levels[1];
  static const std::vector<Rgb> palette = make_palette();
  Picture picture;
  picture.scale = std::clamp(scale, 1, kMaxScale);
  picture.width = width * picture.scale;
  picture.height = height * picture.scale;
  picture.palette = palette;
  picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height);
  const int line_x = limit_px >= 0 ? kPad - left + limit_px : -1;
  std::vector<uint8_t> row_indices(static_cast<size_t>(width));
  for (int y = 0; y < height; ++y) {
    const uint8_t* r = alpha[0].data() + static_cast<size_t>(y) * width;
    const uint8_t* z = alpha[1].data() + static_cast<size_t>(y) * width;
    if (inked[static_cast<size_t>(y)]) {
      for (int x = 0; x < width; ++x) {
        row_indices[x] = static_cast<uint8_t>(reference_index[r[x]] + zoomed_index[z[x]]);
      }
    } else {
      std::fill(row_indices.begin(), row_indices.end(), uint8_t{0});
    }
    if (line_x >= 0 && line_x < width && row_indices[line_x] == 0) row_indices[line_x] = kLineIndex;
    // Nearest-neighbour enlargement: each physical pixel becomes a scale × scale block.
    uint8_t* out = picture.pixels.data() + static_cast<size_t>(y) * picture.scale * picture.width;
    if (picture.scale == 1) {
      std::copy(row_indices.begin(), row_indices.end(), out);
    } else {
      for (int x = 0; x < width; ++x) {
        std::fill_n(out + static_cast<size_t>(x) * picture.scale, picture.scale, row_indices[x]);
      }
    }
    for (int copy = 1; copy < picture.scale; ++copy) {
      std::copy_n(out, picture.width, out + static_cast<size_t>(copy) * picture.width);
    }
  }
  return picture;
}

namespace {

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  PngWriter() {
    png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (png != nullptr) info = png_create_info_struct(png);
  }
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
  PngWriter(const PngWriter&) = delete;
  PngWriter& operator=(const PngWriter&) = delete;
};

// libpng reports a failed write (a full disk, a file size limit) by jumping out of the writing
// calls: they run here, where nothing with a destructor lives, and only a status comes back.
bool encode(const PngWriter& writer, std::FILE* file, const Picture& picture,
            const std::vector<png_color>& palette) {
  png_structp png = writer.png;
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  // Runs of one palette index are what these pictures are made of: run-length matching packs
  // them nearly as well as a full search, many times faster. zlib's default memory level keeps a
  // whole picture in one block: one set of Huffman tables instead of one per 1,024 symbols, which
  // costs more than clearing the larger hash table.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);  // indices: no predictor helps
  png_set_compression_strategy(png, Z_RLE);
  png_set_compression_level(png, 1);
  png_set_compression_mem_level(png, 8);
  png_set_IHDR(png, writer.info, static_cast<png_uint_32>(picture.width),
               static_cast<png_uint_32>(picture.height), 8, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, writer.info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, writer.info);
  for (int y = 0; y < picture.height; ++y) {
    png_write_row(png, picture.pixels.data() + static_cast<size_t>(y) * picture.width);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

void write_png(const Picture& picture, const std::string& path, const std::string& shown_name) {
  File file = create_file(path, shown_name);
  std::vector<png_color> palette;
  for (const Rgb& c : picture.palette) palette.push_back(png_color{c.r, c.g, c.b});
  const PngWriter writer;
  if (writer.info == nullptr) throw OutputError(shown_name + ": cannot start the PNG encoder");
  errno = 0;
  if (!encode(writer, file.get(), picture, palette)) {
    throw OutputError(shown_name + ": " + std::strerror(errno ? errno : EIO));
  }
  close_file(std::move(file), shown_name);
}

}  // namespace text_export_spike::explore
