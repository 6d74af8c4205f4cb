#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "text_export_explore/variants.h"

namespace text_export_spike::explore {

// A font file given with --font: FILE, or FILE#N for face N of a collection.
struct FontSpec {
  std::string path;
  uint32_t face_index = 0;
  std::string name;  // as given on the command line: messages and the page name the font by it

  friend bool operator==(const FontSpec&, const FontSpec&) = default;
};

// What a t1_zoom_explore run is asked for.
struct ExploreOptions {
  std::optional<std::string> scene;  // nullopt: the built-in labels alone
  // A label file (.csv or .jsonl): its labels alone, instead of the scene and the built-in ones.
  std::optional<std::string> labels;
  std::vector<float> zooms;
  std::vector<float> pixel_ratios;
  std::string out = "t1_zoom_explore_report";  // never the program beside which it runs
  size_t pictures = 12;
  int picture_scale = 1;  // pixels per physical pixel in the PNG files; the page enlarges anyway
  bool quiet = false;
  std::vector<FontSpec> fonts;  // the fallback chain, first font first; empty: the embedded Roboto
  // Other engines to lay the labels out with (peer_kinds(), in that order); none by default.
  std::vector<std::string> peers;
  std::string chromium = "chromium";  // the browser to start, a path or a name in PATH
  std::string firefox = "firefox-esr";
  std::string webkit;              // empty: Debian's MiniBrowser
  int peer_timeout_seconds = 120;  // per browser start
  // Export strategies to write and verify (kExportStrategies, in that order); none by default.
  std::vector<std::string> export_strategies;
  // The receivers to render them with (export_receiver_kinds()); nullopt: every one installed.
  std::optional<std::vector<std::string>> export_receivers;
};

// What one command line may ask for: passes (zooms × pixel ratios), and pictures in the whole run
// (each at most a 400-pixel window at 16 times).
inline constexpr size_t kMaxPasses = 256;
inline constexpr size_t kMaxPictures = 8192;

// Pictures for at most this many labels in each pass of `jobs` variant and hinting runs: the
// asked-for number, within kMaxPictures for the whole run.
size_t pictures_per_pass(const ExploreOptions& options, size_t jobs);

// The run's passes: every zoom at each pixel ratio, ratios outer. Pass ids, the database's rows
// and the report's tables follow this order.
std::vector<Pass> passes(const ExploreOptions& options);

// The experiment's zooms and ratios, or the scales people use: display scales and browser zoom.
ExploreOptions experiment_preset();
void apply_displays_preset(ExploreOptions& options);

struct UsageRequest {};  // --help: print usage(), exit 0
struct UsageError {      // print the message alone on one line, exit 2
  std::string message;
};
using ParsedCommandLine = std::variant<ExploreOptions, UsageRequest, UsageError>;

// `args` without the program name. Options take their value as the next argument or after "=".
ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args);

// The help text, made from the table of options the parser reads.
const std::string& usage();

}  // namespace text_export_spike::explore
