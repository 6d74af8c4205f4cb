// Pango as a receiving toolkit lays text out: through pangocairo, with our fonts in a fontconfig
// configuration of its own, so no system font can stand in for them.
//
// Each call lays out in a child process of its own (forked, not executed: it starts with Pango set
// up here), which hands the layouts back through a pipe. One layout of a long label can take Pango
// minutes and cannot be cut short inside a process; a child can be ended at --peer-timeout with
// its process group, as a browser is, and a signal to the run ends it the same way. Forking a
// process with other threads is sound here: the child runs only Pango, which no other thread
// touches, and glibc keeps malloc usable across fork; it leaves with _exit, so nothing of ours is
// flushed or removed twice.
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>
#include <pango/pangofc-fontmap.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common.h"
#include "text_export_explore/interruption.h"
#include "text_export_explore/output.h"
#include "text_export_explore/peers.h"

namespace text_export_spike::explore {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GOwned = std::unique_ptr<T, GObjectUnref>;
struct FcConfigDestroyer {
  void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
struct AttrListUnref {
  void operator()(PangoAttrList* list) const { pango_attr_list_unref(list); }
};
struct FontOptionsDestroy {
  void operator()(cairo_font_options_t* options) const { cairo_font_options_destroy(options); }
};

[[noreturn]] void cannot_measure(const std::string& why) {
  throw OutputError("pango: " + why + "; its numbers would not be our font's");
}

constexpr int kLargestFontPx = 16384;

// Pango units are 1/1024 device pixel. A scene's degenerate numbers (NaN, negative, enormous)
// become 0 or a million pixels before any conversion.
int pango_units(double px) {
  if (!(px > 0.0)) return 0;
  return static_cast<int>(std::lround(std::min(px, 1e6) * PANGO_SCALE));
}

// The layouts as bytes through the pipe: sizes as 64-bit words, widths as doubles, in the
// parent's own byte order (the child is a copy of it).
class Bytes {
 public:
  void put(uint64_t n) { text_.append(reinterpret_cast<const char*>(&n), sizeof n); }
  void put(double d) { text_.append(reinterpret_cast<const char*>(&d), sizeof d); }
  void put(std::string_view s) {
    put(uint64_t{s.size()});
    text_ += s;
  }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

std::string layouts_bytes(const std::vector<PeerLayout>& layouts) {
  Bytes out;
  out.put(uint64_t{layouts.size()});
  for (const PeerLayout& layout : layouts) {
    out.put(uint64_t{layout.rows.size()});
    for (const std::vector<std::string>& rows : layout.rows) {
      out.put(uint64_t{rows.size()});
      for (const std::string& row : rows) out.put(row);
    }
    out.put(uint64_t{layout.widths_px.size()});
    for (double width : layout.widths_px) out.put(width);
  }
  return std::move(out.text());
}

class BytesReader {
 public:
  explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
  template <typename T>
  T get() {
    T value{};
    if (bytes_.size() < sizeof value) throw OutputError("pango: its layout process answered short");
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return value;
  }
  // A count of things each at least `least` bytes long, checked against what is left.
  size_t count(size_t least) {
    const uint64_t n = get<uint64_t>();
    if (n > bytes_.size() / least) throw OutputError("pango: its layout process answered short");
    return static_cast<size_t>(n);
  }
  std::string string() {
    const size_t n = count(1);
    std::string s(bytes_.substr(0, n));
    bytes_.remove_prefix(n);
    return s;
  }

 private:
  std::string_view bytes_;
};

std::vector<PeerLayout> layouts_from(std::string_view bytes) {
  BytesReader in(bytes);
  std::vector<PeerLayout> layouts(in.count(2 * sizeof(uint64_t)));
  for (PeerLayout& layout : layouts) {
    layout.rows.resize(in.count(sizeof(uint64_t)));
    for (std::vector<std::string>& rows : layout.rows) {
      rows.resize(in.count(sizeof(uint64_t)));
      for (std::string& row : rows) row = in.string();
    }
    layout.widths_px.resize(in.count(sizeof(double)));
    for (double& width : layout.widths_px) width = in.get<double>();
  }
  return layouts;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Pango's fontconfig side starts threads of its own in the child. AddressSanitizer's allocator
// may be locked by another thread of ours at the fork, so there they wait for good: a sanitized
// build lays out in process, where --peer-timeout ends it between layouts only.
#if defined(__SANITIZE_ADDRESS__)
#define PANGO_LAYS_IN_PROCESS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PANGO_LAYS_IN_PROCESS 1
#endif
#endif
#ifdef PANGO_LAYS_IN_PROCESS
constexpr bool kLayInProcess = true;
#else
constexpr bool kLayInProcess = false;
#endif

[[noreturn]] void timed_out_error(std::chrono::seconds timeout, float pixel_ratio) {
  throw OutputError("pango: no answer within " + std::to_string(timeout.count()) +
                    " s at pixel ratio " + detail::number(pixel_ratio) +
                    " (--peer-timeout gives it longer)");
}

// Runs `lay` in a child process and takes its layouts back, ending the child's process group at
// `timeout` (0: none). The child's first byte says what follows: 'L' layouts, 'E' the message of
// the OutputError it stopped with.
std::vector<PeerLayout> lay_in_child(const std::function<std::vector<PeerLayout>()>& lay,
                                     std::chrono::seconds timeout, float pixel_ratio) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) {
    throw OutputError(std::string("pango: pipe: ") + std::strerror(errno));
  }
  auto held = interruption::hold();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::close(pipe[0]);
    std::string answer(1, 'L');
    try {
      answer += layouts_bytes(lay());
    } catch (const OutputError& error) {
      answer.assign(1, 'E');
      answer += error.message();
    }
    ::_exit(write_all(pipe[1], answer) ? 0 : 1);
  }
  const int fork_error = errno;
  ::close(pipe[1]);
  if (pid < 0) {
    ::close(pipe[0]);
    throw OutputError(std::string("pango: fork: ") + std::strerror(fork_error));
  }
  // Either side may set the group first; both do, so no signal can miss the child.
  ::setpgid(pid, pid);
  interruption::add_group(pid);
  held.unlock();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string answer;
  bool timed_out = false;
  std::string buffer(size_t{1} << 16, '\0');
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() != 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left.count() + 1, 60'000));
    }
    pollfd fd{pipe[0], POLLIN, 0};
    if (::poll(&fd, 1, wait_ms) <= 0) continue;
    const ssize_t n = ::read(pipe[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<size_t>(n));
  }
  ::close(pipe[0]);
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  {
    const auto held_again = interruption::hold();
    interruption::remove_group(pid);
  }
  if (timed_out) timed_out_error(timeout, pixel_ratio);
  if (!answer.empty() && answer.front() == 'E') throw OutputError(answer.substr(1));
  if (answer.empty() || answer.front() != 'L' || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw OutputError("pango: its layout process ended " +
                      (WIFSIGNALED(status) ? "by signal " + std::to_string(WTERMSIG(status))
                                           : "with status " + std::to_string(WEXITSTATUS(status))) +
                      " before it answered");
  }
  return layouts_from(std::string_view(answer).substr(1));
}

class PangoPeer final : public Peer {
 public:
  explicit PangoPeer(const PangoSettings& settings)
      : timeout_(settings.timeout),
        files_("t1_zoom_explore-pango-"),
        chain_(detail::peer_chain(settings.fonts)) {
    std::unique_ptr<FcConfig, FcConfigDestroyer> config(FcConfigCreate());
    if (!config) cannot_measure("no fontconfig configuration");
    std::string families;
    for (size_t i = 0; i < chain_.size(); ++i) {
      const LayouterFont& font = chain_[i];
      // The bytes our engine read, not the file again: both lay out the same font.
      const std::string path = files_.write("font" + std::to_string(i), font.bytes);
      if (!FcConfigAppFontAddFile(config.get(), reinterpret_cast<const FcChar8*>(path.c_str()))) {
        cannot_measure("fontconfig does not read " + font.name);
      }
      // Pango names fonts by family only: a face of a collection is reached by its own family.
      FcFontSet* fonts = FcConfigGetFonts(config.get(), FcSetApplication);
      FcChar8* family = nullptr;
      for (int f = 0; fonts != nullptr && f < fonts->nfont && family == nullptr; ++f) {
        const FcPattern* face = fonts->fonts[f];
        FcChar8* file = nullptr;
        int index = -1;
        if (FcPatternGetString(face, FC_FILE, 0, &file) == FcResultMatch &&
            path == reinterpret_cast<const char*>(file) &&
            FcPatternGetInteger(face, FC_INDEX, 0, &index) == FcResultMatch &&
            index == static_cast<int>(font.face_index) &&
            FcPatternGetString(face, FC_FAMILY, 0, &family) != FcResultMatch) {
          family = nullptr;  // a face without a family cannot be named
        }
      }
      if (family == nullptr) cannot_measure(font.name + " holds no face fontconfig can name");
      const std::string name = reinterpret_cast<const char*>(family);
      // A comma would split the family in the description's list.
      if (name.find(',') != std::string::npos) {
        cannot_measure(font.name + "'s family '" + name + "' holds a comma");
      }
      families_.push_back(name);
      paths_.push_back(path);
      families += (i ? "," : "") + name;
    }

    map_.reset(pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT));
    if (!map_) cannot_measure("no FreeType font map");
    // The map keeps its own reference to the configuration.
    pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(map_.get()), config.get());
    context_.reset(pango_font_map_create_context(map_.get()));
    // Positions as the font gives them: no metrics hinted to whole pixels, no rounding.
    std::unique_ptr<cairo_font_options_t, FontOptionsDestroy> options(cairo_font_options_create());
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(context_.get(), options.get());
    pango_context_set_round_glyph_positions(context_.get(), settings.round_glyph_positions);

    description_.reset(pango_font_description_new());
    // The chain in order: Pango falls back along it, and the configuration holds nothing else.
    pango_font_description_set_family(description_.get(), families.c_str());
    pango_font_description_set_absolute_size(description_.get(), 16 * PANGO_SCALE);
    layout_.reset(pango_layout_new(context_.get()));
    std::unique_ptr<PangoAttrList, AttrListUnref> attributes(pango_attr_list_new());
    pango_attr_list_insert(attributes.get(), pango_attr_insert_hyphens_new(false));
    pango_layout_set_attributes(layout_.get(), attributes.get());
    // An over-long word breaks between characters, as ours does.
    pango_layout_set_wrap(layout_.get(), PANGO_WRAP_WORD_CHAR);
    check_fonts(settings.fonts.empty());
  }

  std::string_view name() const override { return "pango"; }

  // As a browser gets --peer-timeout for each start, Pango gets it for each call.
  std::vector<PeerLayout> lay(const PeerWork& work, float pixel_ratio) override {
    if (kLayInProcess) {
      const auto deadline = std::chrono::steady_clock::now() + timeout_;
      return lay_here(work, pixel_ratio, [&] {
        if (timeout_.count() > 0 && std::chrono::steady_clock::now() > deadline) {
          timed_out_error(timeout_, pixel_ratio);
        }
      });
    }
    return lay_in_child([&] { return lay_here(work, pixel_ratio); }, timeout_, pixel_ratio);
  }

 private:
  // `between` is called before each layout (in process, it is where the timeout can end it).
  std::vector<PeerLayout> lay_here(
      const PeerWork& work, float pixel_ratio, const std::function<void()>& between = [] {}) {
    std::vector<std::string> wrapped_texts, line_texts;
    for (const Label& label : work.wrapped) wrapped_texts.push_back(detail::peer_text(label.text));
    for (const Label& label : work.lines) line_texts.push_back(detail::peer_text(label.text));
    std::vector<PeerLayout> layouts;
    for (float zoom : work.zooms) {
      PeerLayout& out = layouts.emplace_back();
      const double scale = static_cast<double>(zoom) * pixel_ratio;
      for (size_t i = 0; i < work.wrapped.size(); ++i) {
        const Label& label = work.wrapped[i];
        between();
        set(wrapped_texts[i], label.font_size * scale,
            label.wrap_width ? pango_units(*label.wrap_width * scale) : -1);
        std::vector<std::string>& rows = out.rows.emplace_back();
        const std::string& text = wrapped_texts[i];
        for (GSList* l = pango_layout_get_lines_readonly(layout_.get()); l; l = l->next) {
          const auto* line = static_cast<PangoLayoutLine*>(l->data);
          rows.push_back(text.substr(static_cast<size_t>(line->start_index),
                                     static_cast<size_t>(line->length)));
        }
      }
      for (size_t i = 0; i < work.lines.size(); ++i) {
        between();
        set(line_texts[i], work.lines[i].font_size * scale, -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout_.get(), nullptr, &logical);
        out.widths_px.push_back(static_cast<double>(logical.width) / PANGO_SCALE);
      }
    }
    return layouts;
  }

  void set(const std::string& text, double size_px, int width) {
    // A font of size 0 is no font, and FreeType takes sizes below 2^16 px only: the nearest size
    // Pango and FreeType can take instead.
    pango_font_description_set_absolute_size(
        description_.get(), std::clamp(pango_units(size_px), 1, kLargestFontPx * PANGO_SCALE));
    pango_layout_set_font_description(layout_.get(), description_.get());
    pango_layout_set_width(layout_.get(), width);
    pango_layout_set_text(layout_.get(), text.data(), static_cast<int>(text.size()));
  }

  // The face Pango picks for each family must be the file and face we gave it: otherwise every
  // number below would describe another font. Our own font must also hold Latin letters.
  void check_fonts(bool ours) {
    for (size_t i = 0; i < chain_.size(); ++i) {
      std::unique_ptr<PangoFontDescription, FontDescriptionFree> alone(
          pango_font_description_copy(description_.get()));
      pango_font_description_set_family(alone.get(), families_[i].c_str());
      GOwned<PangoFont> font(pango_font_map_load_font(map_.get(), context_.get(), alone.get()));
      if (!font || !PANGO_IS_FC_FONT(font.get())) cannot_measure("no font loaded");
      FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font.get()));
      FcChar8* file = nullptr;
      int index = -1;
      if (pattern == nullptr || FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch ||
          paths_[i] != reinterpret_cast<const char*>(file) ||
          FcPatternGetInteger(pattern, FC_INDEX, 0, &index) != FcResultMatch ||
          // The bits above 16 name a variable font's instance, not the face.
          (index & 0xFFFF) != static_cast<int>(chain_[i].face_index)) {
        cannot_measure(ours ? std::string("the font loaded is not the one given")
                            : "the face loaded for " + chain_[i].name + " is another (fontconfig " +
                                  "finds faces by family, and another face has '" + families_[i] +
                                  "')");
      }
    }
    if (!ours) return;  // a user's fonts may be for any script
    set("Hamburgefonstiv 0123456789", 16.0, -1);
    if (pango_layout_get_unknown_glyphs_count(layout_.get()) != 0) {
      cannot_measure("the font given lacks Latin letters");
    }
  }

  std::chrono::seconds timeout_;  // 0: none
  TempDir files_;  // the font files fontconfig reads; removed after everything below is gone
  std::vector<LayouterFont> chain_;
  std::vector<std::string> paths_;     // per font of the chain
  std::vector<std::string> families_;  // per font of the chain
  GOwned<PangoFontMap> map_;
  GOwned<PangoContext> context_;
  std::unique_ptr<PangoFontDescription, FontDescriptionFree> description_;
  GOwned<PangoLayout> layout_;
};

}  // namespace

bool pango_timeout_ends_a_layout() { return !kLayInProcess; }

std::unique_ptr<Peer> make_pango_peer(const PangoSettings& settings) {
  return std::make_unique<PangoPeer>(settings);
}

}  // namespace text_export_spike::explore
