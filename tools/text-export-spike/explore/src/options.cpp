/*
 * Turns t1_zoom_explore's arguments into ExploreOptions. The kOptions table drives both the parser
 * and the usage text. parse_command_line looks up each argument there and takes its value after
 * '=' or from the next argument. The entry's apply function then writes into a Parsing state, and
 * the first bad argument ends parsing with a UsageError. finish then settles the rules that
 * involve several options: scene against labels, explicit lists over presets, export defaults and
 * the bound on the passes. parse_scales, parse_count, parse_fonts and parse_names read the list
 * and number values.
 */
#include "text_export_explore/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "text_export_explore/export.h"
#include "text_export_explore/label_file.h"
#include "text_export_explore/peers.h"
#include "text_export_spike/corpus.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {

// Parsing starts from these defaults, so each option only overrides what it names.
ExploreOptions experiment_preset() {
  ExploreOptions options;
  options.scene = DRAW_LIST_PATH;
  options.zooms.assign(kZooms.begin(), kZooms.end());
  options.pixel_ratios.assign(kPixelRatios.begin(), kPixelRatios.end());
  return options;
}

void apply_displays_preset(ExploreOptions& options) {
  // The displays preset replaces the zooms and pixel ratios only: 13 zooms × 6 ratios make 78
  // passes.
  options.zooms = {0.5f,  0.67f, 0.75f, 0.8f, 0.9f, 1.0f, 1.1f,
                   1.25f, 1.5f,  1.75f, 2.0f, 3.0f, 4.0f};
  options.pixel_ratios = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 3.0f};
}

std::vector<Pass> passes(const ExploreOptions& options) {
  std::vector<Pass> passes;
  // The order is ratio-major: zooms {1,2} and ratios {1,2} give (1,1), (2,1), (1,2), (2,2).
  for (float pixel_ratio : options.pixel_ratios) {
    for (float zoom : options.zooms) passes.push_back(Pass{zoom, pixel_ratio});
  }
  return passes;
}

size_t pictures_per_pass(const ExploreOptions& options, size_t jobs) {
  const size_t passes = jobs * options.zooms.size() * options.pixel_ratios.size();
  // The share of kMaxPictures each pass gets caps the requested count. max(1, …) prevents division
  // by zero when jobs or either list is empty.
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
  // For an unsigned type from_chars takes digits only, so a sign fails. A number too large for
  // size_t gives an error, and so nullopt.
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
      // Example: "a.ttc#2" gives path "a.ttc" and face 2. In "a#b.ttf" the part after '#' is not a
      // number, so the whole item stays the path.
      const std::optional<size_t> face = parse_count(item.substr(hash + 1));
      if (face) {
        if (*face > UINT32_MAX) return std::nullopt;
        font.path = std::string(item.substr(0, hash));
        font.face_index = static_cast<uint32_t>(*face);
      }
    }
    // An empty item, or "#3" alone, leaves an empty path and fails the whole list.
    if (font.path.empty()) return std::nullopt;
    fonts.push_back(std::move(font));
    if (comma == std::string_view::npos) return fonts;
    text.remove_prefix(comma + 1);
  }
}

// The names of `kinds` named in `text` (comma-separated), each once, in the order of `kinds`.
template <typename Kinds>
std::optional<std::vector<std::string>> parse_names(std::string_view text, const Kinds& kinds) {
  // One flag per kind, so a repeated name appears only once in the result.
  std::vector<bool> named(std::size(kinds));
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto found = std::find_if(std::begin(kinds), std::end(kinds),
                                    [&](const auto& kind) { return kind.name == item; });
    // Any unknown name fails the whole list, and so does an empty item unless some kind's name is
    // empty.
    if (found == std::end(kinds)) return std::nullopt;
    named[static_cast<size_t>(found - std::begin(kinds))] = true;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  std::vector<std::string> names;
  for (size_t i = 0; i < named.size(); ++i) {
    if (named[i]) names.emplace_back(kinds[i].name);
  }
  return names;
}

}  // namespace

namespace {

// What a command line says so far: the options, and what is only settled at its end.
struct Parsing {
  ExploreOptions options = experiment_preset();
  // Held apart from options so that --zooms and --pixel-ratios win over --preset in either order.
  // Example: --zooms 1,2 --preset displays keeps 1,2.
  std::optional<std::vector<float>> zooms, ratios;  // explicit lists win over a preset
  bool scene_given = false, no_scene = false, help = false;
  bool export_all = false;  // --export: every strategy, unless a list picks some
};

// Takes an option's value (empty for a flag); nullopt when taken, else what the value is not.
using Apply = std::optional<std::string> (*)(Parsing& parsing, std::string_view value);

// One option: its name, the value it takes (empty: a flag), its lines of the usage text and how
// it is applied. The usage text, the parser and its messages all read this table.
struct Option {
  std::string_view name;
  // Empty for a flag; a flag given a value with '=' is rejected.
  std::string_view value;
  std::string_view usage;  // line breaks where the help text breaks
  Apply apply;
};

// The returned text completes the message "'VALUE' is not …".
std::optional<std::string> bad_if(bool bad, std::string_view expected) {
  return bad ? std::optional<std::string>(expected) : std::nullopt;
}

std::optional<std::string> parse_list(std::optional<std::vector<float>>& list,
                                      std::string_view value) {
  // On bad input the list is reset to nullopt as well, so an earlier good value of the same option
  // is dropped.
  list = parse_scales(value);
  return bad_if(!list, "a comma-separated list of decimals, each finite and > 0");
}

// A whole number from `low` to `high` into `out`.
template <typename T>
std::optional<std::string> parse_bounded(T& out, std::string_view value, size_t low, size_t high) {
  const std::optional<size_t> n = parse_count(value);
  // The bounds are checked on the size_t value before the narrowing cast to T.
  if (!n || *n < low || *n > high) {
    return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
  }
  out = static_cast<T>(*n);
  return std::nullopt;
}

// Table order is the order of the usage text, and names match exactly. The lambdas capture
// nothing, so each converts to an Apply pointer.
const Option kOptions[] = {
    {"--scene", "FILE",
     "draw list to take labels from (default: the recorded scene); - is\n"
     "standard input; at most 2 GiB, a regular file or a pipe",
     [](Parsing& p, std::string_view v) {
       p.options.scene = std::string(v);
       p.scene_given = true;
       return bad_if(v.empty(), "a file name");
     }},
    {"--no-scene", "", "the built-in labels alone",
     [](Parsing& p, std::string_view) -> std::optional<std::string> {
       p.no_scene = true;
       return std::nullopt;
     }},
    {"--labels", "FILE",
     "labels of your own instead of the scene and the built-in ones:\n"
     "FILE.csv (header text,font_size,wrap_width; an empty wrap_width\n"
     "does not wrap) or FILE.jsonl (one {\"text\": ..., \"font_size\": ...,\n"
     "\"wrap_width\": ...} a line)",
     [](Parsing& p, std::string_view v) {
       p.options.labels = std::string(v);
       // Only the extension is checked here; the file is read later, where label_file_corpus
       // checks it again.
       return bad_if(!label_format_of(v), "a .csv, .jsonl or .ndjson file");
     }},
    {"--zooms", "LIST", "comma-separated zooms, each > 0 (default: 0.1,0.25,0.5,1,2,4)",
     [](Parsing& p, std::string_view v) { return parse_list(p.zooms, v); }},
    {"--pixel-ratios", "LIST",
     "comma-separated pixel ratios, each > 0 (default: 1,2); at most\n"
     "256 passes (zooms x pixel ratios)",
     [](Parsing& p, std::string_view v) { return parse_list(p.ratios, v); }},
    {"--preset", "NAME",
     "experiment (the defaults) or displays (zooms 0.5 to 4, ratios 1\n"
     "to 3: display scales and browser zoom levels)",
     [](Parsing& p, std::string_view v) -> std::optional<std::string> {
       if (v == "displays") {
         apply_displays_preset(p.options);
       } else if (v == "experiment") {
         // Only the zooms and ratios are reset; other options given earlier stay as they are.
         const ExploreOptions experiment = experiment_preset();
         p.options.zooms = experiment.zooms;
         p.options.pixel_ratios = experiment.pixel_ratios;
       } else {
         return "experiment or displays";
       }
       return std::nullopt;
     }},
    {"--out", "DIR",
     "report directory (default: t1_zoom_explore_report); an existing\n"
     "non-empty directory must hold an earlier report of this program",
     [](Parsing& p, std::string_view v) {
       p.options.out = std::string(v);
       return bad_if(v.empty(), "a directory name");
     }},
    {"--pictures", "N",
     "pictures for at most N labels per pass (default: 12); at most\n"
     "8192 pictures in all, shared evenly by the passes",
     [](Parsing& p, std::string_view v) {
       const std::optional<size_t> count = parse_count(v);
       // A bad count stores 0, but the error ends parsing anyway.
       p.options.pictures = count.value_or(0);
       return bad_if(!count, "a whole number >= 0");
     }},
    {"--picture-scale", "N",
     "enlarge the PNG files N times, 1 to 16 (default: 1, one pixel per\n"
     "physical pixel; the page enlarges them on screen)",
     [](Parsing& p, std::string_view v) {
       return parse_bounded(p.options.picture_scale, v, 1, 16);
     }},
    {"--font", "FILE[,FALLBACK...]",
     "lay out with these fonts instead of the embedded Roboto: a\n"
     "character the first lacks comes from the first fallback that has\n"
     "it; FILE#N is face N of a collection",
     [](Parsing& p, std::string_view v) {
       std::optional<std::vector<FontSpec>> fonts = parse_fonts(v);
       if (fonts) p.options.fonts = std::move(*fonts);
       return bad_if(!fonts, "a comma-separated list of font files (FILE or FILE#FACE)");
     }},
    {"--peers", "LIST",
     "also lay the labels out with other engines and compare: any of\n"
     "pango, chromium, firefox and webkit, comma-separated (default:\n"
     "none)",
     [](Parsing& p, std::string_view v) -> std::optional<std::string> {
       std::optional<std::vector<std::string>> peers = parse_names(v, peer_kinds());
       if (!peers) return "a comma-separated list of " + peer_names();
       p.options.peers = std::move(*peers);
       return std::nullopt;
     }},
    {"--export", "",
     "write every label into SVG and HTML by every export strategy, render\n"
     "the files in every receiver installed and measure what landed",
     [](Parsing& p, std::string_view) -> std::optional<std::string> {
       p.export_all = true;
       return std::nullopt;
     }},
    {"--export-strategies", "LIST",
     "export by these strategies only (implies --export): any of rewrap,\n"
     "rows, rows-pinned, glyphs and outlines, comma-separated",
     [](Parsing& p, std::string_view v) -> std::optional<std::string> {
       std::optional<std::vector<std::string>> names = parse_names(v, kExportStrategies);
       if (!names) return "a comma-separated list of " + export_strategy_names();
       p.options.export_strategies = std::move(*names);
       return std::nullopt;
     }},
    {"--export-receivers", "LIST",
     "render the exported files in these receivers only (implies\n"
     "--export; default: every one installed, the others skipped with a\n"
     "line): any of {receivers}, comma-separated",
     [](Parsing& p, std::string_view v) -> std::optional<std::string> {
       std::optional<std::vector<std::string>> names = parse_names(v, export_receiver_kinds());
       if (!names) return "a comma-separated list of " + export_receiver_names();
       p.options.export_receivers = std::move(*names);
       return std::nullopt;
     }},
    {"--chromium", "PATH", "the browser the chromium peer starts (default: chromium)",
     [](Parsing& p, std::string_view v) {
       p.options.chromium = std::string(v);
       return bad_if(v.empty(), "a program");
     }},
    {"--firefox", "PATH", "the browser the firefox peer starts (default: firefox-esr)",
     [](Parsing& p, std::string_view v) {
       p.options.firefox = std::string(v);
       return bad_if(v.empty(), "a program");
     }},
    {"--webkit", "PATH",
     "the browser the webkit peer starts (default: WebKitGTK's\n"
     "MiniBrowser), on a virtual display of its own (Xvfb)",
     [](Parsing& p, std::string_view v) {
       p.options.webkit = std::string(v);
       return bad_if(v.empty(), "a program");
     }},
    {"--peer-timeout", "SECS",
     "how long a peer may take for one pixel ratio (a browser start), 1 to 3600 (default: 120)",
     [](Parsing& p, std::string_view v) {
       return parse_bounded(p.options.peer_timeout_seconds, v, 1, 3600);
     }},
    {"--quiet", "", "no progress bar",
     [](Parsing& p, std::string_view) -> std::optional<std::string> {
       p.options.quiet = true;
       return std::nullopt;
     }},
    {"--help", "", "this text (also -h)",
     [](Parsing& p, std::string_view) -> std::optional<std::string> {
       p.help = true;
       return std::nullopt;
     }},
};

// The usage text's column where each option's description starts.
constexpr size_t kUsageColumn = 24;
// With descriptions starting at column 24, this leaves 56 characters per description line.
constexpr size_t kUsageWidth = 80;

// An option's usage lines with {receivers} as the receivers' table names them; a list that
// outgrows its line breaks it at its last space within the width.
std::string with_names(std::string_view usage) {
  std::string out(usage);
  constexpr std::string_view kReceivers = "{receivers}";
  // Only the first {receivers} is replaced.
  const size_t at = out.find(kReceivers);
  if (at == std::string::npos) return out;
  out.replace(at, kReceivers.size(), export_receiver_names());
  size_t line = out.rfind('\n', at);
  line = line == std::string::npos ? 0 : line + 1;
  // The loop starts at the line holding the names and stops at the first line that fits. Example:
  // a 70-character line gets its last space at or before offset 56 turned into a line break.
  for (;;) {
    const size_t end = std::min(out.find('\n', line), out.size());
    if (end - line <= kUsageWidth - kUsageColumn) break;
    const size_t space = out.rfind(' ', line + kUsageWidth - kUsageColumn);
    // With no space in reach the line is left over-long.
    if (space == std::string::npos || space < line) break;
    out[space] = '\n';
    line = space + 1;
  }
  return out;
}

std::string make_usage() {
  std::string text =
      "usage: t1_zoom_explore [options]\n"
      "\n"
      "Lays every label of a recorded scene out at the reference scale and at each zoom and pixel\n"
      "ratio, for every engine variant and both hinting modes, and writes an HTML report with\n"
      "pictures, labels.csv and summary.json. An option's value follows it, or follows '=' when\n"
      "the value starts with --.\n"
      "\n";
  for (const Option& option : kOptions) {
    const size_t start = text.size();
    text.append("  ").append(option.name);
    if (!option.value.empty()) text.append(" ").append(option.value);
    // A head too long for the column puts the description on lines of its own.
    const size_t head = text.size() - start;
    // Example: "  --peer-timeout SECS" is 21 characters and gets 3 spaces of padding. "  --font
    // FILE[,FALLBACK...]" is 27, so its description starts on the next line, indented 24.
    if (head >= kUsageColumn) text.append("\n");
    text.append(head < kUsageColumn ? kUsageColumn - head : kUsageColumn, ' ');
    for (const char c : with_names(option.usage)) {
      text += c;
      // Each of the description's own line breaks is followed by the same indent.
      if (c == '\n') text.append(kUsageColumn, ' ');
    }
    text += '\n';
  }
  return text;
}

// Edits (insertions, deletions, substitutions) that turn `a` into `b`.
size_t edit_distance(std::string_view a, std::string_view b) {
  // Levenshtein distance kept in a single row: diagonal holds the previous row's value at j-1.
  // Example: "--zoom" and "--zooms" are 1 edit apart.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1] ? 1 : 0)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The option a mistyped name most likely meant: the closest within two edits, else one whose
// name holds it (--ratios, --timeout); empty when none is near.
std::string_view nearest_option(std::string_view name) {
  std::string_view best;
  // Starting at 3 admits only distances of 2 or less; on a tie the option earlier in the table is
  // kept.
  size_t best_distance = 3;
  for (const Option& option : kOptions) {
    const size_t distance = edit_distance(name, option.name);
    if (distance < best_distance) best = option.name, best_distance = distance;
  }
  // The substring fallback runs only when nothing is close and the name has at least 5 characters.
  // substr(2) drops the "--" the caller has already required. Example: "--ratios" is 6 edits from
  // "--pixel-ratios" but is found inside it.
  if (!best.empty() || name.size() < 5) return best;
  for (const Option& option : kOptions) {
    if (option.name.find(name.substr(2)) != std::string_view::npos) return option.name;
  }
  return {};
}

// What the whole command line says once every option is taken: --scene, --no-scene and --labels
// against each other, explicit lists over a preset, and the bound on the passes.
ParsedCommandLine finish(Parsing& p) {
  ExploreOptions& options = p.options;
  if (p.scene_given && p.no_scene) {
    return UsageError{"t1_zoom_explore: --scene and --no-scene exclude each other"};
  }
  if (options.labels && (p.scene_given || p.no_scene)) {
    return UsageError{"t1_zoom_explore: --labels replaces the scene; it excludes " +
                      std::string(p.scene_given ? "--scene" : "--no-scene")};
  }
  // The labels file replaces the scene, so no scene path is kept.
  if (p.no_scene || options.labels) options.scene.reset();
  // Naming receivers asks for an export as --export does.
  if ((p.export_all || options.export_receivers) && options.export_strategies.empty()) {
    // Naming strategies already sets the list; otherwise --export or --export-receivers selects
    // every strategy, in table order.
    for (const ExportStrategy& s : kExportStrategies)
      options.export_strategies.emplace_back(s.name);
  }
  // Explicit lists override whatever a preset or the defaults set.
  if (p.zooms) options.zooms = std::move(*p.zooms);
  if (p.ratios) options.pixel_ratios = std::move(*p.ratios);
  // Work, time and disk grow with the passes: a command line may ask for many, never unbounded.
  if (const size_t passes = options.zooms.size() * options.pixel_ratios.size();
      passes > kMaxPasses) {
    return UsageError{"t1_zoom_explore: " + std::to_string(options.zooms.size()) + " zooms x " +
                      std::to_string(options.pixel_ratios.size()) + " pixel ratios make " +
                      std::to_string(passes) + " passes; at most " + std::to_string(kMaxPasses)};
  }
  return std::move(options);
}

}  // namespace

const std::string& usage() {
  // Built on the first call and reused after that.
  static const std::string text = make_usage();
  return text;
}

ParsedCommandLine parse_command_line(const std::vector<std::string_view>& args) {
  Parsing parsing;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> value;
    // -h returns at once, before any later arguments are checked.
    if (name == "-h") return UsageRequest{};
    if (!name.starts_with("--")) {
      return UsageError{"t1_zoom_explore: unexpected argument '" + std::string(name) +
                        "' (see --help)"};
    }
    // The name ends at the first '=', so "--zooms=1,2" gives the value "1,2", and a value may
    // itself contain '='.
    if (const size_t equals = name.find('='); equals != std::string_view::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    }
    const std::string shown(name);
    const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                     [&](const Option& o) { return o.name == name; });
    if (option == std::end(kOptions)) {
      const std::string_view near = nearest_option(name);
      return UsageError{"t1_zoom_explore: unknown option " + shown +
                        (near.empty() ? "" : "; did you mean " + std::string(near) + "?") +
                        " (see --help)"};
    }
    const bool flag = option->value.empty();
    if (flag && value) return UsageError{"t1_zoom_explore: " + shown + " takes no value"};
    if (!flag && !value) {
      // An option where the value should be means the value was forgotten, not that it is one;
      // a value that starts with "--" goes after "=".
      if (i + 1 == args.size() || args[i + 1].starts_with("--")) {
        return UsageError{"t1_zoom_explore: " + shown + " needs a value"};
      }
      value = args[++i];
    }
    // Flags are applied with an empty value.
    if (const std::optional<std::string> expected = option->apply(parsing, value.value_or(""))) {
      return UsageError{"t1_zoom_explore: " + shown + ": '" + std::string(*value) + "' is not " +
                        *expected};
    }
    // --help ends parsing where it stands: later arguments are not checked, while earlier errors
    // have already been returned.
    if (parsing.help) return UsageRequest{};
  }
  return finish(parsing);
}

}  // namespace text_export_spike::explore
