#include "text_export_explore/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text_export_explore/label_file.h"
#include "text_export_explore/peer.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {

const std::string_view kUsage =
    "usage: t1_zoom_explore [options]\n"
    "\n"
    "Lays every label of a recorded scene out at the reference scale and at each zoom and pixel\n"
    "ratio, for every engine variant and both hinting modes, and writes an HTML report with\n"
    "pictures, labels.csv and summary.json.\n"
    "\n"
    "  --scene FILE          draw list to take labels from (default: the recorded scene); - is\n"
    "                        standard input; at most 2 GiB, a regular file or a pipe\n"
    "  --no-scene            the built-in labels alone\n"
    "  --labels FILE         labels of your own instead of the scene and the built-in ones:\n"
    "                        FILE.csv (header text,font_size,wrap_width; an empty wrap_width\n"
    "                        does not wrap) or FILE.jsonl (one {\"text\": ..., \"font_size\": "
    "...,\n"
    "                        \"wrap_width\": ...} a line)\n"
    "  --zooms LIST          comma-separated zooms, each > 0 (default: 0.1,0.25,0.5,1,2,4)\n"
    "  --pixel-ratios LIST   comma-separated pixel ratios, each > 0 (default: 1,2); at most\n"
    "                        256 passes (zooms x pixel ratios)\n"
    "  --preset NAME         experiment (the defaults) or displays (zooms 0.5 to 4, ratios 1\n"
    "                        to 3: display scales and browser zoom levels)\n"
    "  --out DIR             report directory (default: t1_zoom_explore); an existing non-empty\n"
    "                        directory must hold an earlier report of this program\n"
    "  --pictures N          pictures for at most N labels per pass (default: 12); at most\n"
    "                        8192 pictures in all, shared evenly by the passes\n"
    "  --picture-scale N     enlarge the PNG files N times, 1 to 16 (default: 1, one pixel per\n"
    "                        physical pixel; the page enlarges them on screen)\n"
    "  --font FILE[,FALLBACK...]\n"
    "                        lay out with these fonts instead of the embedded Roboto: a\n"
    "                        character the first lacks comes from the first fallback that has\n"
    "                        it; FILE#N is face N of a collection\n"
    "  --peers LIST          also lay the labels out with other engines and compare: any of\n"
    "                        pango, chromium, firefox and webkit, comma-separated (default:\n"
    "                        none)\n"
    "  --chromium PATH       the browser the chromium peer starts (default: chromium)\n"
    "  --firefox PATH        the browser the firefox peer starts (default: firefox-esr)\n"
    "  --webkit PATH         the browser the webkit peer starts (default: WebKitGTK's\n"
    "                        MiniBrowser), on a virtual display of its own (Xvfb)\n"
    "  --peer-timeout SECS   how long one browser start may take, 1 to 3600 (default: 120)\n"
    "  --quiet               no progress bar\n"
    "  --help                this text\n";

ExploreOptions experiment_preset() {
  ExploreOptions options;
  options.scene = DRAW_LIST_PATH;
  options.zooms.assign(kZooms.begin(), kZooms.end());
  options.pixel_ratios.assign(kPixelRatios.begin(), kPixelRatios.end());
  return options;
}

void apply_displays_preset(ExploreOptions& options) {
  options.zooms = {0.5f,  0.67f, 0.75f, 0.8f, 0.9f, 1.0f, 1.1f,
                   1.25f, 1.5f,  1.75f, 2.0f, 3.0f, 4.0f};
  options.pixel_ratios = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f};
}

size_t pictures_per_pass(const ExploreOptions& options, size_t jobs) {
  const size_t passes = jobs * options.zooms.size() * options.pixel_ratios.size();
  return std::min(options.pictures, kMaxPictures / std::max<size_t>(1, passes));
}

namespace {

std::optional<std::vector<float>> parse_scales(std::string_view text) {
  std::vector<float> values;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    float value = 0.0f;
    const auto [end, error] =
        std::from_chars(item.data(), item.data() + item.size(), value, std::chars_format::fixed);
    if (item.empty() || error != std::errc() || end != item.data() + item.size() ||
        !std::isfinite(value) || !(value > 0.0f)) {
      return std::nullopt;
    }
    values.push_back(value);
    if (comma == std::string_view::npos) return values;
    text.remove_prefix(comma + 1);
  }
}

std::optional<size_t> parse_count(std::string_view text) {
  size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// FILE or FILE#N, comma-separated; nullopt for an empty item or a face beyond 32 bits.
std::optional<std::vector<FontSpec>> parse_fonts(std::string_view text) {
  std::vector<FontSpec> fonts;
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    FontSpec font{std::string(item), 0, std::string(item)};
    // A '#' followed by digits alone names a face; any other '#' belongs to the file name.
    if (const size_t hash = item.rfind('#'); hash != std::string_view::npos) {
      const std::optional<size_t> face = parse_count(item.substr(hash + 1));
      if (face) {
        if (*face > UINT32_MAX) return std::nullopt;
        font.path = std::string(item.substr(0, hash));
        font.face_index = static_cast<uint32_t>(*face);
      }
    }
    if (font.path.empty()) return std::nullopt;
    fonts.push_back(std::move(font));
    if (comma == std::string_view::npos) return fonts;
    text.remove_prefix(comma + 1);
  }
}

// The peers named, each once, in kPeerNames order.
std::optional<std::vector<std::string>> parse_peers(std::string_view text) {
  std::vector<bool> named(std::size(kPeerNames));
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto found = std::find(std::begin(kPeerNames), std::end(kPeerNames), item);
    if (found == std::end(kPeerNames)) return std::nullopt;
    named[static_cast<size_t>(found - std::begin(kPeerNames))] = true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::vector<std::string> peers;
  for (size_t p = 0; p < named.size(); ++p) {
    if (named[p]) peers.emplace_back(kPeerNames[p]);
  }
  return peers;
}

}  // namespace

// Longer than the tool's other functions on purpose: one flat dispatch over the options, a few
// lines each, reads best as the one list of what the command line accepts.
ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args) {
  ExploreOptions options = experiment_preset();
  std::optional<std::vector<float>> zooms, ratios;
  bool scene_given = false, no_scene = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    if (name.starts_with("--")) {
      if (const size_t equals = name.find('='); equals != std::string_view::npos) {
        value = name.substr(equals + 1);
        name = name.substr(0, equals);
      }
    } else {
      return UsageError{"t1_zoom_explore: unexpected argument '" + std::string(name) +
                        "' (see --help)"};
    }
    const std::string option(name);
    const bool takes_value = name == "--scene" || name == "--labels" || name == "--zooms" ||
                             name == "--pixel-ratios" || name == "--preset" || name == "--out" ||
                             name == "--pictures" || name == "--picture-scale" ||
                             name == "--font" || name == "--peers" || name == "--chromium" ||
                             name == "--firefox" || name == "--webkit" || name == "--peer-timeout";
    const bool flag = name == "--no-scene" || name == "--quiet" || name == "--help";
    if (!takes_value && !flag) {
      return UsageError{"t1_zoom_explore: unknown option " + option + " (see --help)"};
    }
    if (flag && value) {
      return UsageError{"t1_zoom_explore: " + option + " takes no value"};
    }
    if (takes_value && !value) {
      if (i + 1 == args.size()) return UsageError{"t1_zoom_explore: " + option + " needs a value"};
      value = args[++i];
    }
    const auto bad = [&](std::string_view expected) {
      return UsageError{"t1_zoom_explore: " + option + ": '" + std::string(*value) + "' is not " +
                        std::string(expected)};
    };

    if (name == "--help") return UsageRequest{};
    if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--no-scene") {
      no_scene = true;
    } else if (name == "--scene") {
      if (value->empty()) return bad("a file name");
      options.scene = std::string(*value);
      scene_given = true;
    } else if (name == "--labels") {
      if (!label_format_of(*value)) return bad("a .csv, .jsonl or .ndjson file");
      options.labels = std::string(*value);
    } else if (name == "--zooms" || name == "--pixel-ratios") {
      std::optional<std::vector<float>> scales = parse_scales(*value);
      if (!scales) return bad("a comma-separated list of decimals, each finite and > 0");
      (name == "--zooms" ? zooms : ratios) = std::move(scales);
    } else if (name == "--preset") {
      if (*value == "displays") {
        apply_displays_preset(options);
      } else if (*value == "experiment") {
        const ExploreOptions experiment = experiment_preset();
        options.zooms = experiment.zooms;
        options.pixel_ratios = experiment.pixel_ratios;
      } else {
        return bad("experiment or displays");
      }
    } else if (name == "--out") {
      if (value->empty()) return bad("a directory name");
      options.out = std::string(*value);
    } else if (name == "--pictures") {
      const std::optional<size_t> count = parse_count(*value);
      if (!count) return bad("a whole number >= 0");
      options.pictures = *count;
    } else if (name == "--font") {
      std::optional<std::vector<FontSpec>> fonts = parse_fonts(*value);
      if (!fonts) return bad("a comma-separated list of font files (FILE or FILE#FACE)");
      options.fonts = std::move(*fonts);
    } else if (name == "--peers") {
      const std::optional<std::vector<std::string>> peers = parse_peers(*value);
      if (!peers) return bad("a comma-separated list of pango, chromium, firefox and webkit");
      options.peers = *peers;
    } else if (name == "--chromium") {
      if (value->empty()) return bad("a program");
      options.chromium = std::string(*value);
    } else if (name == "--firefox") {
      if (value->empty()) return bad("a program");
      options.firefox = std::string(*value);
    } else if (name == "--webkit") {
      if (value->empty()) return bad("a program");
      options.webkit = std::string(*value);
    } else if (name == "--peer-timeout") {
      const std::optional<size_t> seconds = parse_count(*value);
      if (!seconds || *seconds < 1 || *seconds > 3600) return bad("a whole number from 1 to 3600");
      options.peer_timeout_seconds = static_cast<int>(*seconds);
    } else if (name == "--picture-scale") {
      const std::optional<size_t> scale = parse_count(*value);
      if (!scale || *scale < 1 || *scale > 16) return bad("a whole number from 1 to 16");
      options.picture_scale = static_cast<int>(*scale);
    }
  }
  if (scene_given && no_scene) {
    return UsageError{"t1_zoom_explore: --scene and --no-scene exclude each other"};
  }
  if (options.labels && (scene_given || no_scene)) {
    return UsageError{"t1_zoom_explore: --labels replaces the scene; it excludes " +
                      std::string(scene_given ? "--scene" : "--no-scene")};
  }
  if (no_scene || options.labels) options.scene.reset();
  // Explicit lists win over a preset whatever their order.
  if (zooms) options.zooms = std::move(*zooms);
  if (ratios) options.pixel_ratios = std::move(*ratios);
  // Work, time and disk grow with the passes: a command line may ask for many, never unbounded.
  if (const size_t passes = options.zooms.size() * options.pixel_ratios.size();
      passes > kMaxPasses) {
    return UsageError{"t1_zoom_explore: " + std::to_string(options.zooms.size()) + " zooms x " +
                      std::to_string(options.pixel_ratios.size()) + " pixel ratios make " +
                      std::to_string(passes) + " passes; at most " + std::to_string(kMaxPasses)};
  }
  return options;
}

}  // namespace text_export_spike::explore
