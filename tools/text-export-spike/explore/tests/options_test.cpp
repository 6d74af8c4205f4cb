/*
 * Tests parse_command_line of t1_zoom_explore, which returns ExploreOptions, a UsageError with a
 * one-line message, or a UsageRequest for help. The cases cover each rejected argument and its
 * exact message, the bound on zooms times pixel ratios, how export strategies and receivers are
 * chosen, defaults, presets and their overrides, font specs, the pictures budget per pass, and the
 * usage text's export receivers entry.
 */
#include "text_export_explore/options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "text_export_explore/export.h"
#include "text_export_spike/corpus.h"

namespace text_export_spike::explore {
namespace {

// Forwards to parse_command_line so the cases can pass brace lists of strings.
ParsedCommandLine parse(const std::vector<std::string_view>& args) {
  return parse_command_line(args);
}

TEST(ExploreOptions, BadCommandLinesGiveOneLineNamingTheOption) {
  // 1 followed by 60 zeros is about 1e60, beyond the largest float, so it must be rejected like
  // inf.
  const std::string huge = "1" + std::string(60, '0');  // beyond any float
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  };
  // Near misses of an option name get a suggestion, others only the pointer to --help; a following
  // option is never taken as a value; bare words and short flags other than -h are unexpected.
  // Number lists refuse zero, negatives, empty items, trailing commas, inf, nan, exponents and
  // out-of-range values. A font face must be digits after a file name, and 4294967296, one past
  // the largest 32-bit unsigned number, is not a face. --labels accepts only its three extensions
  // and excludes both scene options.
  const Case cases[] = {
      {{"--zoom", "2"},
       "t1_zoom_explore: unknown option --zoom; did you mean --zooms? (see --help)"},
      {{"--pixel-ratio=2"},
       "t1_zoom_explore: unknown option --pixel-ratio; did you mean --pixel-ratios? (see --help)"},
      {{"--ratios", "2"},
       "t1_zoom_explore: unknown option --ratios; did you mean --pixel-ratios? (see --help)"},
      {{"--colour"}, "t1_zoom_explore: unknown option --colour (see --help)"},
      // An option where a value belongs: the value is missing, not "--quiet".
      {{"--zooms", "--quiet"}, "t1_zoom_explore: --zooms needs a value"},
      {{"--out", "--pictures", "3"}, "t1_zoom_explore: --out needs a value"},
      {{"-q"}, "t1_zoom_explore: unexpected argument '-q' (see --help)"},
      {{"report"}, "t1_zoom_explore: unexpected argument 'report' (see --help)"},
      {{"--out"}, "t1_zoom_explore: --out needs a value"},
      {{"--quiet=yes"}, "t1_zoom_explore: --quiet takes no value"},
      {{"--zooms", "0"},
       "t1_zoom_explore: --zooms: '0' is not a comma-separated list of decimals, each finite "
       "and > 0"},
      {{"--zooms=1,-2"},
       "t1_zoom_explore: --zooms: '1,-2' is not a comma-separated list of decimals, each "
       "finite and > 0"},
      {{"--zooms", "1,,2"},
       "t1_zoom_explore: --zooms: '1,,2' is not a comma-separated list of decimals, each "
       "finite and > 0"},
      {{"--pixel-ratios", "inf"},
       "t1_zoom_explore: --pixel-ratios: 'inf' is not a comma-separated list of decimals, each "
       "finite and > 0"},
      {{"--pixel-ratios", "nan"},
       "t1_zoom_explore: --pixel-ratios: 'nan' is not a comma-separated list of decimals, each "
       "finite and > 0"},
      {{"--pixel-ratios", "1e3"},
       "t1_zoom_explore: --pixel-ratios: '1e3' is not a comma-separated list of decimals, each "
       "finite and > 0"},
      {{"--pixel-ratios", "2,"},
       "t1_zoom_explore: --pixel-ratios: '2,' is not a comma-separated list of decimals, each "
       "finite and > 0"},
      {{"--zooms", huge},
       "t1_zoom_explore: --zooms: '" + huge +
           "' is not a comma-separated list of decimals, each finite and > 0"},
      {{"--preset", "phones"}, "t1_zoom_explore: --preset: 'phones' is not experiment or displays"},
      {{"--pictures", "-1"}, "t1_zoom_explore: --pictures: '-1' is not a whole number >= 0"},
      {{"--pictures", "3x"}, "t1_zoom_explore: --pictures: '3x' is not a whole number >= 0"},
      {{"--picture-scale", "0"},
       "t1_zoom_explore: --picture-scale: '0' is not a whole number from 1 to 16"},
      {{"--picture-scale", "17"},
       "t1_zoom_explore: --picture-scale: '17' is not a whole number from 1 to 16"},
      {{"--scene", ""}, "t1_zoom_explore: --scene: '' is not a file name"},
      {{"--labels", "strings.txt"},
       "t1_zoom_explore: --labels: 'strings.txt' is not a .csv, .jsonl or .ndjson file"},
      {{"--labels", ""}, "t1_zoom_explore: --labels: '' is not a .csv, .jsonl or .ndjson file"},
      {{"--labels", "a.csv", "--scene", "s.json"},
       "t1_zoom_explore: --labels replaces the scene; it excludes --scene"},
      {{"--no-scene", "--labels=a.jsonl"},
       "t1_zoom_explore: --labels replaces the scene; it excludes --no-scene"},
      {{"--out="}, "t1_zoom_explore: --out: '' is not a directory name"},
      {{"--peers", "safari"},
       "t1_zoom_explore: --peers: 'safari' is not a comma-separated list of pango, chromium, "
       "firefox and webkit"},
      {{"--peers", "pango,"},
       "t1_zoom_explore: --peers: 'pango,' is not a comma-separated list of pango, chromium, "
       "firefox and webkit"},
      {{"--peers="},
       "t1_zoom_explore: --peers: '' is not a comma-separated list of pango, chromium, firefox "
       "and webkit"},
      {{"--chromium="}, "t1_zoom_explore: --chromium: '' is not a program"},
      {{"--firefox="}, "t1_zoom_explore: --firefox: '' is not a program"},
      {{"--webkit", ""}, "t1_zoom_explore: --webkit: '' is not a program"},
      {{"--peer-timeout", "0"},
       "t1_zoom_explore: --peer-timeout: '0' is not a whole number from 1 to 3600"},
      {{"--scene", "a.json", "--no-scene"},
       "t1_zoom_explore: --scene and --no-scene exclude each other"},
      {{"--font", "a.ttf,,b.ttf"},
       "t1_zoom_explore: --font: 'a.ttf,,b.ttf' is not a comma-separated list of font files (FILE "
       "or FILE#FACE)"},
      {{"--font="},
       "t1_zoom_explore: --font: '' is not a comma-separated list of font files (FILE or "
       "FILE#FACE)"},
      {{"--font", "#2"},
       "t1_zoom_explore: --font: '#2' is not a comma-separated list of font files (FILE or "
       "FILE#FACE)"},
      {{"--export-strategies", "rows,svg"},
       "t1_zoom_explore: --export-strategies: 'rows,svg' is not a comma-separated list of "
       "rewrap, rows, rows-pinned, glyphs and outlines"},
      {{"--export-strategies="},
       "t1_zoom_explore: --export-strategies: '' is not a comma-separated list of rewrap, rows, "
       "rows-pinned, glyphs and outlines"},
      {{"--export-receivers", "inkscape"},
       "t1_zoom_explore: --export-receivers: 'inkscape' is not a comma-separated list of " +
           export_receiver_names()},
      {{"--export=rows"}, "t1_zoom_explore: --export takes no value"},
      {{"--font", "cjk.ttc#4294967296"},
       "t1_zoom_explore: --font: 'cjk.ttc#4294967296' is not a comma-separated list of font files "
       "(FILE or FILE#FACE)"},
  };
  // Each case must fail with exactly its message, not just any UsageError.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message, c.message);
  }
}

// A list of `n` distinct zooms.
std::string zoom_list(size_t n) {
  // Gives "1.5,2.5,...,n.5": every item positive and distinct, so the list length alone sets the
  // pass count.
  std::string list;
  for (size_t i = 1; i <= n; ++i) {
    if (i > 1) list += ',';
    list += std::to_string(i) + ".5";
  }
  return list;
}

// At most 256 passes: 128 zooms by the two default pixel ratios is the limit itself, 257 by 1 is
// one over, and the displays preset's 6 ratios make 128 zooms 768 passes. The message multiplies
// out the counts and names the limit.
TEST(ExploreOptions, TheWorkOfACommandLineIsBounded) {
  const std::string zooms_128 = zoom_list(128), zooms_257 = zoom_list(257);
  const std::string zooms_10000 = zoom_list(10000);
  const ExploreOptions most =
      std::get<ExploreOptions>(parse({"--zooms", zooms_128, "--pixel-ratios", "1,2"}));
  EXPECT_EQ(most.zooms.size() * most.pixel_ratios.size(), kMaxPasses);
  struct Case {
    std::vector<std::string_view> args;
    std::string message;
  } cases[] = {
      {{"--zooms", zooms_257, "--pixel-ratios", "1"},
       "t1_zoom_explore: 257 zooms x 1 pixel ratios make 257 passes; at most 256"},
      {{"--zooms", zooms_10000},
       "t1_zoom_explore: 10000 zooms x 2 pixel ratios make 20000 passes; at most 256"},
      {{"--preset", "displays", "--zooms", zooms_128},
       "t1_zoom_explore: 128 zooms x 6 pixel ratios make 768 passes; at most 256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ParsedCommandLine parsed = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<UsageError>(parsed));
    EXPECT_EQ(std::get<UsageError>(parsed).message, c.message);
  }
}

TEST(ExploreOptions, ExportTakesEveryStrategyOrTheListedOnesInTheTablesOrder) {
  // The table's order of export strategies.
  const std::vector<std::string> every = {"rewrap", "rows", "rows-pinned", "glyphs", "outlines"};
  struct Case {
    std::vector<std::string_view> args;
    std::vector<std::string> strategies;
    std::optional<std::vector<std::string>> receivers;
  };
  // No export options leave no strategies and receivers unset; --export takes them all; a strategy
  // list drops repeats and follows the table's order, not the command line's; --export with a
  // strategy list keeps only the list.
  const Case cases[] = {
      {{}, {}, std::nullopt},
      {{"--export"}, every, std::nullopt},
      {{"--export-strategies", "outlines,rows,outlines"}, {"rows", "outlines"}, std::nullopt},
      {{"--export", "--export-strategies=glyphs"}, {"glyphs"}, std::nullopt},
      // Naming a receiver asks for the export.
      {{"--export-receivers", "librsvg"}, every, std::vector<std::string>{"librsvg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "none" : std::string(c.args[0]));
    const ExploreOptions options = std::get<ExploreOptions>(parse(c.args));
    EXPECT_EQ(options.export_strategies, c.strategies);
    EXPECT_EQ(options.export_receivers, c.receivers);
  }
}

TEST(ExploreOptions, DefaultsArePresetsAndExplicitListsWinInAnyOrder) {
  // Parsing nothing gives the experiment preset: six zooms at two pixel ratios, twelve passes.
  const ExploreOptions defaults = std::get<ExploreOptions>(parse({}));
  EXPECT_EQ(defaults.scene, std::string(DRAW_LIST_PATH));
  EXPECT_EQ(defaults.zooms, (std::vector<float>{0.1f, 0.25f, 0.5f, 1.0f, 2.0f, 4.0f}));
  EXPECT_EQ(defaults.pixel_ratios, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_EQ(defaults.out, "t1_zoom_explore_report");
  EXPECT_EQ(defaults.pictures, 12u);
  EXPECT_FALSE(defaults.quiet);
  EXPECT_TRUE(defaults.peers.empty());
  EXPECT_EQ(defaults.chromium, "chromium");
  EXPECT_EQ(defaults.firefox, "firefox-esr");
  EXPECT_EQ(defaults.webkit, "");  // Debian's MiniBrowser

  // The displays preset holds 78 passes, 13 zooms at its 6 pixel ratios.
  const ExploreOptions displays = std::get<ExploreOptions>(parse({"--preset", "displays"}));
  EXPECT_EQ(displays.zooms.size() * displays.pixel_ratios.size(), 78u);
  EXPECT_EQ(displays.zooms[1], 0.67f);
  EXPECT_EQ(displays.pixel_ratios[1], 1.25f);

  // An explicit zoom list replaces the preset's zooms whether it comes before or after --preset,
  // while the preset's 6 pixel ratios stay.
  for (const auto& args :
       {std::vector<std::string_view>{"--zooms=0.5,3", "--preset=displays"},
        std::vector<std::string_view>{"--preset", "displays", "--zooms", "0.5,3"}}) {
    const ExploreOptions mixed = std::get<ExploreOptions>(parse(args));
    EXPECT_EQ(mixed.zooms, (std::vector<float>{0.5f, 3.0f}));
    EXPECT_EQ(mixed.pixel_ratios.size(), 6u);
  }

  // --no-scene leaves scene empty, and --pictures accepts 0.
  const ExploreOptions all = std::get<ExploreOptions>(
      parse({"--no-scene", "--out", "r", "--pictures=0", "--quiet", "--picture-scale", "4"}));
  EXPECT_FALSE(all.scene);
  EXPECT_EQ(all.out, "r");
  EXPECT_EQ(all.pictures, 0u);
  EXPECT_TRUE(all.quiet);
  EXPECT_EQ(all.picture_scale, 4);
  // --help wins over any other options given with it, and -h is its short form.
  EXPECT_TRUE(std::holds_alternative<UsageRequest>(parse({"--zooms", "2", "--help"})));
  EXPECT_TRUE(std::holds_alternative<UsageRequest>(parse({"-h"})));
  // A value that starts with "--" is given after "=".
  EXPECT_EQ(std::get<ExploreOptions>(parse({"--out=--odd"})).out, "--odd");
  // A lone "-" is taken as a value, unlike the short flags rejected above.
  EXPECT_EQ(std::get<ExploreOptions>(parse({"--scene", "-"})).scene, "-");
  EXPECT_TRUE(defaults.fonts.empty());

  // Peers once each, in the report's order, whatever the command line's.
  const ExploreOptions peers = std::get<ExploreOptions>(
      parse({"--peers", "webkit,chromium,pango,firefox,chromium", "--chromium=/opt/c", "--firefox",
             "/opt/f", "--webkit=/opt/w", "--peer-timeout", "30"}));
  // Repeats drop out and the order is fixed as pango, chromium, firefox, webkit.
  EXPECT_EQ(peers.peers, (std::vector<std::string>{"pango", "chromium", "firefox", "webkit"}));
  EXPECT_EQ(peers.chromium, "/opt/c");
  EXPECT_EQ(peers.firefox, "/opt/f");
  EXPECT_EQ(peers.webkit, "/opt/w");
  EXPECT_EQ(peers.peer_timeout_seconds, 30);
  EXPECT_EQ(std::get<ExploreOptions>(parse({"--peers=chromium"})).peers,
            std::vector<std::string>{"chromium"});

  // A label file replaces the scene; the passes stay as asked.
  const ExploreOptions own = std::get<ExploreOptions>(parse({"--labels", "ui/Strings.CSV"}));
  // The file name is kept as given; its upper-case .CSV extension is still accepted.
  EXPECT_EQ(own.labels, "ui/Strings.CSV");
  EXPECT_FALSE(own.scene);
  EXPECT_EQ(own.zooms, defaults.zooms);
}

TEST(ExploreOptions, FontsAreAChainOfFilesEachWithAFaceOfItsCollection) {
  // Each FontSpec holds the file, the face index, 0 when none is given, and the spec as written.
  const ExploreOptions options =
      std::get<ExploreOptions>(parse({"--font", "my.ttf,cjk.ttc#2,notes#draft.otf,x#"}));
  // A '#' is a face only when digits alone follow it.
  const std::vector<FontSpec> want = {{"my.ttf", 0, "my.ttf"},
                                      {"cjk.ttc", 2, "cjk.ttc#2"},
                                      {"notes#draft.otf", 0, "notes#draft.otf"},
                                      {"x#", 0, "x#"}};
  EXPECT_EQ(options.fonts, want);
}

TEST(ExploreOptions, PicturesAreSharedByThePassesWithinTheRunsBound) {
  ExploreOptions options = experiment_preset();  // 12 passes
  struct Case {
    size_t asked, zooms, jobs, per_pass;
  } cases[] = {
      {12, 6, 6, 12},        // the default run: as asked
      {1000000, 6, 6, 113},  // 8192 / 72 passes
      {12, 128, 6, 5},       // the most passes: 8192 / 1536
      {0, 6, 6, 0},
  };
  // Every case fits the asked count capped at kMaxPictures divided by jobs times passes, rounded
  // down: 6 jobs × 6 zooms × 2 ratios is 72, so a million asked gives 8192 / 72 = 113; 128 zooms
  // make 1536 and give 5; 12 asked stays 12, and 0 stays 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << " asked, " << c.zooms << " zooms");
    options.pictures = c.asked;
    options.zooms.assign(c.zooms, 1.0f);
    EXPECT_EQ(pictures_per_pass(options, c.jobs), c.per_pass);
    // Pictures per pass times jobs, zooms and the preset's two pixel ratios must never exceed
    // kMaxPictures.
    EXPECT_LE(pictures_per_pass(options, c.jobs) * c.jobs * c.zooms * 2, kMaxPictures);
  }
}

// The usage names every receiver the table holds, the list within 80 columns however long.
TEST(ExploreOptions, UsageNamesEveryExportReceiverWithinTheWidth) {
  const std::string& text = usage();
  const size_t start = text.find("  --export-receivers");
  ASSERT_NE(start, std::string::npos);
  // The entry runs from its option line to the next line that starts another option.
  const std::string entry = text.substr(start, text.find("\n  --", start + 1) - start);
  std::string words;  // the entry with its line breaks and indents as single spaces
  for (const char c : entry) {
    // Blanks and newlines are dropped at the start and after a space, so each run becomes one
    // space and the wrapped list reads as one sentence.
    if ((c == ' ' || c == '\n') && (words.empty() || words.back() == ' ')) continue;
    words += c == '\n' ? ' ' : c;
  }
  EXPECT_NE(words.find("any of " + export_receiver_names() + ", comma-separated"),
            std::string::npos)
      << words;
  // Every receiver kind's name must appear in the entry.
  for (const ExportReceiverKind& kind : export_receiver_kinds()) {
    EXPECT_NE(entry.find(kind.name), std::string::npos) << kind.name;
  }
  std::istringstream lines(entry);
  // Only the line holding librsvg is checked against 80 columns.
  for (std::string line; std::getline(lines, line);) {
    if (line.find("librsvg") != std::string::npos) {
      EXPECT_LE(line.size(), 80u) << line;
    }
  }
}

}  // namespace
}  // namespace text_export_spike::explore
