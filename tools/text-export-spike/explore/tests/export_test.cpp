/*
 * Checks the export on real files and on made-up numbers. Texts chosen to break markup are
 * exported under every strategy and rendered by librsvg. Each written SVG and HTML file must then
 * pass a small strict XML reader and give back each label's characters. Other tests hold the
 * librsvg measures to our own breaks and drift, run the recommendation over invented summaries,
 * and trace `detail::compare_geometry` through a table of received rows. Last,
 * `detail::read_png_alpha` reads ink from PNGs with and without alpha. `ExportTest::run` opens a
 * fresh report directory and exports through librsvg alone, so those tests need rsvg-convert
 * installed.
 */
#include "text_export_explore/export.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "export/ink.h"
#include "text_export_explore/output.h"
#include "text_export_explore/progress.h"
#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {
namespace {

namespace fs = std::filesystem;

// Binary mode, so the bytes come back unchanged, PNGs included.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A small XML reader, enough to hold the written files to well-formedness: every tag closed in
// order, every attribute quoted, every reference one XML knows, no character XML forbids. Gives
// each element marked data-label its text, references resolved; a failure names where it is.
struct Parsed {
  // Only the first failure is kept; empty means the file passed.
  std::string error;
  // In ascending data-label order, since they come from a std::map. Numbers that are skipped leave
  // no gap.
  std::vector<std::string> labels;  // by data-label, their text content
};

// Text runs from one '<' to the next and each tag from '<' to the first '>'. `open` is a stack of
// elements checked against each closing tag. Parsing stops at the first failure, but the labels
// gathered so far are still returned.
Parsed parse_xml(const std::string& xml) {
  Parsed out;
  std::vector<std::pair<std::string, int>> open;  // element, label it holds (-1: none)
  std::map<int, std::string> labels;
  // Later failures never overwrite the first, so the message points at the earliest fault.
  const auto fail = [&](size_t at, const std::string& why) {
    if (out.error.empty()) out.error = why + " at byte " + std::to_string(at);
  };
  // A run never holds '<', since runs are cut at it. A bare '>' in text therefore fails here,
  // which is stricter than XML: the files must escape it too.
  const auto text = [&](std::string_view s, size_t at) {
    std::string decoded;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '<' || s[i] == '>') return fail(at + i, "a bare < or >");
      if (s[i] != '&') {
        decoded += s[i];
        continue;
      }
      // A reference ends at the next ';'. Without one, the rest of the run cannot be decoded.
      const size_t semi = s.find(';', i);
      if (semi == std::string_view::npos) return fail(at + i, "an unended reference");
      const std::string_view name = s.substr(i + 1, semi - i - 1);
      static const std::map<std::string_view, char> named = {
          {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
      if (const auto it = named.find(name); it != named.end()) {
        decoded += it->second;
      } else if (name.size() > 2 && name[0] == '#' && name[1] == 'x') {
        tamsel::base::append_utf8(
            decoded, static_cast<char32_t>(std::stoul(std::string(name.substr(2)), nullptr, 16)));
      } else {
        return fail(at + i, "an unknown reference " + std::string(name));
      }
      // Jumps to the ';', and the loop's ++i steps past it.
      i = semi;
    }
    // This is checked after decoding, so a NUL written as a &#x0; reference fails as well as a raw
    // one.
    if (decoded.find('\0') != std::string::npos) fail(at, "a NUL");
    // The text counts toward every open labelled element, so an element nested in a label adds to
    // that label's text.
    for (const auto& [element, label] : open) {
      if (label >= 0) labels[label] += decoded;
    }
  };
  // A broken UTF-8 byte anywhere sets the error before the loop, whose condition then stops the
  // parse at once.
  if (tamsel::base::valid_utf8_prefix(xml) != xml.size()) fail(0, "broken UTF-8");
  size_t i = 0;
  while (i < xml.size() && out.error.empty()) {
    const size_t lt = xml.find('<', i);
    // `std::min` turns a missing '<' (npos) into the end of the document, so the last run is still
    // checked.
    text(std::string_view(xml).substr(i, std::min(lt, xml.size()) - i), i);
    if (lt == std::string::npos) break;
    const size_t gt = xml.find('>', lt);
    // The comma operator records the failure and then returns what was gathered.
    if (gt == std::string::npos) return fail(lt, "an unended tag"), out;
    std::string_view tag = std::string_view(xml).substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    // The XML declaration and the HTML doctype are passed over without checks.
    if (tag.starts_with('?') || tag.starts_with("!DOCTYPE")) continue;
    if (tag.starts_with('/')) {
      // A closing tag must match the innermost open element's name exactly; any other is a nesting
      // fault.
      if (open.empty() || open.back().first != tag.substr(1)) {
        fail(lt, "</" + std::string(tag.substr(1)) + "> closes another element");
      } else {
        open.pop_back();
      }
      continue;
    }
    // A self-closing tag loses its '/' and is never pushed, so it needs no closing tag.
    const bool empty = tag.ends_with('/');
    if (empty) tag.remove_suffix(1);
    const std::string name(tag.substr(0, tag.find(' ')));
    int label = -1;
    // Attributes: name="value" pairs, their values holding no bare < or ".
    for (size_t a = name.size(); a < tag.size();) {
      if (tag[a] == ' ') {
        ++a;
        continue;
      }
      // `="` must follow the name with no space between. Single quotes or an unquoted value fail.
      const size_t eq = tag.find('=', a);
      if (eq == std::string_view::npos || eq + 1 >= tag.size() || tag[eq + 1] != '"') {
        fail(lt, "an unquoted attribute in <" + name + ">");
        break;
      }
      const size_t end = tag.find('"', eq + 2);
      if (end == std::string_view::npos) {
        fail(lt, "an unended attribute in <" + name + ">");
        break;
      }
      const std::string_view value = tag.substr(eq + 2, end - eq - 2);
      if (value.find('<') != std::string_view::npos) fail(lt, "a < in an attribute");
      // Only data-label is read, and its value is taken as a decimal number.
      if (tag.substr(a, eq - a) == "data-label") label = std::stoi(std::string(value));
      a = end + 1;
    }
    if (!empty) open.emplace_back(name, label);
    // Creates the entry even when the element holds no text, so a label drawn as paths still
    // counts, with empty text.
    if (label >= 0) labels[label];
  }
  // Reached only with no earlier error, and it names the innermost element left open.
  if (!open.empty() && out.error.empty()) fail(xml.size(), "<" + open.back().first + "> unclosed");
  for (const auto& [label, content] : labels) out.labels.push_back(content);
  return out;
}

// A label's characters as the files must hold them: broken UTF-8 and the controls XML cannot hold
// as U+FFFD, white space left out (where a row ends is each strategy's own).
std::string visible(std::string_view text) {
  std::string out;
  std::vector<char32_t> chars;
  std::vector<size_t> offsets;
  tamsel::base::decode_utf8(text, chars, offsets);
  for (char32_t c : chars) {
    if (c == ' ' || c == '\n' || c == '\t') continue;
    tamsel::base::append_utf8(out, c < 0x20 ? char32_t{0xFFFD} : c);
  }
  return out;
}

// An export into a report directory of the test's own, rendered by the real librsvg.
class ExportTest : public testing::Test {
 protected:
  // One directory per test name, emptied first, so a failed earlier run cannot leak into this one.
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) /
           ("export_test_" +
            std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
  }
  // The report is released before its directory is removed. On failure the files stay for
  // inspection.
  void TearDown() override {
    report_.reset();
    if (!HasFailure()) fs::remove_all(dir_);
  }
  // Exports every strategy in `kExportStrategies` through librsvg alone. The EXPECT fails the test
  // at once if rsvg-convert is missing rather than letting the run report nothing.
  ExportSummary run(const std::vector<Label>& labels, const std::vector<Pass>& passes) {
    report_ = ReportDirectory::open(dir_.string());
    Progress progress(false, 1, labels.size());
    ExportRun run{labels, passes, {}, {}, {}, 2};
    for (size_t s = 0; s < std::size(kExportStrategies); ++s) run.strategies.push_back(s);
    std::vector<std::unique_ptr<ExportReceiver>> receivers;
    receivers.push_back(make_librsvg_receiver(PeerOptions{}));
    EXPECT_EQ(receivers.back()->unavailable(), std::nullopt);
    return run_export(run, receivers, *report_, progress);
  }
  fs::path staged(const std::string& name) const { return report_->staged(name); }

  fs::path dir_;
  std::unique_ptr<ReportDirectory> report_;
};

// Each text tries a different way out: closing the element early, ending CDATA or a style block,
// quotes posing as an attribute, a bidi override, an embedded NUL, broken UTF-8, and controls.
TEST_F(ExportTest, HostileTextsStayWellFormedAndIntactInEveryFile) {
  const std::vector<std::string> hostile = {
      "ends </text> early",
      "a ]]> section end",
      "</style><script>alert(1)</script>",
      "Tom & \"Jerry\" 'quoted' data-label=\"L\"",
      "gnp.\u202Eevil override",
      std::string("nul\0inside", 10),
      "broken \xC3\x28 and \xFF bytes",
      "tab\there, a bell \x07 too",
  };
  std::vector<Label> labels;
  for (const std::string& text : hostile) {
    // Each text twice, wrapped in a 60 CSS px box and unwrapped, at size 12, so both kinds of
    // placement meet it.
    labels.push_back(Label{text, 60.0f, 12.0f});
    labels.push_back(Label{text, std::nullopt, 12.0f});
  }
  // librsvg reads every SVG file whole: a malformed one would have failed the run.
  const ExportSummary summary = run(labels, {Pass{1.0f, 1.0f}, Pass{2.0f, 1.5f}});
  EXPECT_FALSE(summary.measures.empty());
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(staged(kExportDir))) {
    if (!entry.is_regular_file()) continue;
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".svg") && !name.ends_with(".html")) continue;
    SCOPED_TRACE(name);
    ++files;
    const Parsed parsed = parse_xml(read(entry.path()));
    ASSERT_EQ(parsed.error, "");
    // Every file must mark every label, including the ones written as glyphs or outlines.
    ASSERT_EQ(parsed.labels.size(), labels.size());
    for (size_t l = 0; l < labels.size(); ++l) {
      SCOPED_TRACE(l);
      EXPECT_EQ(visible(parsed.labels[l]), visible(labels[l].text));
    }
  }
  // One SVG and one HTML file per strategy and pass, and no others.
  EXPECT_EQ(files, std::size(kExportStrategies) * 2 * 2);
}

TEST_F(ExportTest, LibrsvgKeepsOurBreaksWrittenAsRowsAndShowsNoForeignObject) {
  const std::vector<Label> labels = {
      Label{"The quick brown fox jumps over the lazy dog again", 110.0f, 14.0f},
      Label{"Pressure valve 3 open", 70.0f, 12.0f},
      Label{"One long line without a box", std::nullopt, 13.0f},
  };
  const ExportSummary summary = run(labels, {Pass{1.0f, 1.0f}, Pass{1.0f, 2.0f}});
  ASSERT_EQ(summary.receivers, std::vector<std::string>{"librsvg"});
  // One measure per strategy per pass, as librsvg is the only receiver.
  ASSERT_EQ(summary.measures.size(), std::size(kExportStrategies) * 2);
  for (const ExportMeasure& m : summary.measures) {
    const ExportStrategy& strategy = kExportStrategies[m.strategy];
    SCOPED_TRACE(std::string(strategy.name) + " at " + pass_name(m.pass));
    ASSERT_EQ(m.per_label.size(), labels.size());
    for (const ExportLabelResult& r : m.per_label) {
      SCOPED_TRACE(r.label);
      // librsvg draws no foreignObject: the re-wrapping strategy loses every row there.
      EXPECT_EQ(r.rows_differ, strategy.receiver_breaks);
      if (strategy.receiver_breaks) continue;
      // Our layout gives the three labels 4, 2 and 1 rows, and each row is measured once.
      EXPECT_EQ(r.drift_rows, static_cast<int32_t>(r.label == 0 ? 4 : r.label == 1 ? 2 : 1));
      // Drift stays within a tenth of the font size in device px: for label 0 at ratio 2, 0.1 × 14
      // × 2 = 2.8 px.
      EXPECT_LE(r.drift_max_px, 0.1 * labels[r.label].font_size * m.pass.pixel_ratio);
      EXPECT_FALSE(r.overflows);
    }
    // Our own outlines are our own picture, but for the rasteriser: within a few pixels.
    if (strategy.name == "outlines") {
      EXPECT_LT(m.ink_off, 0.02);
    }
  }
  // The side-by-side pictures are the receiver's own: rewrap's are blank, rows' are not.
  bool saw_blank = false, saw_ink = false;
  // Each picture is checked against our own rendering of the same strategy and pass.
  for (const ExportPicture& p : summary.pictures) {
    const std::string png = read(staged(p.theirs));
    ASSERT_FALSE(png.empty()) << p.theirs;
    const bool receiver_breaks = kExportStrategies[p.strategy].receiver_breaks;
    // A blank picture is one palette entry repeated: it compresses to almost nothing.
    (receiver_breaks ? saw_blank : saw_ink) = true;
    if (receiver_breaks) {
      // The blank picture must be under half the size of ours, since ours has ink.
      EXPECT_LT(png.size(), read(staged(p.ours)).size() / 2) << p.theirs;
    }
  }
  EXPECT_TRUE(saw_blank && saw_ink);
}

// A summary of made-up measures: each strategy's numbers in one receiver at one pass.
ExportSummary made_up(const std::vector<std::tuple<size_t, int32_t, double, double>>& rows) {
  // Each tuple holds a strategy index, its label-passes with broken rows, its largest drift and
  // its bytes per label. One per-label result marks rows as differing whenever the count is above
  // zero.
  ExportSummary summary;
  summary.receivers = {"librsvg"};
  for (const auto& [strategy, differ, drift, bytes] : rows) {
    summary.strategies.push_back(strategy);
    ExportMeasure m;
    m.strategy = strategy;
    m.receiver = "librsvg";
    m.labels = 10;
    m.rows_differ = differ;
    m.drift_max_px = drift;
    m.bytes_per_label = bytes;
    m.selectable = kExportStrategies[strategy].selectable;
    m.per_label.push_back(ExportLabelResult{0, false, differ > 0, false, drift, drift, 1, 0.0});
    summary.measures.push_back(m);
  }
  return summary;
}

// First case: rewrap breaks rows, and rows-pinned's drift of 0.1 beats rows' 3.2. Second: all
// drift 0.5, and rows wins on 340 bytes. Third: outlines wins despite 9000 bytes because rewrap
// breaks. Fourth: every strategy breaks a row, so there is no recommendation.
TEST(ExportRecommendation, TheStrategyThatKeepsEveryBreakWithTheLeastDriftAndWhyNotTheOthers) {
  // rewrap 0, rows 1, rows-pinned 2, glyphs 3, outlines 4.
  struct Case {
    const char* what;
    std::vector<std::tuple<size_t, int32_t, double, double>> rows;
    std::optional<size_t> chosen;
  };
  const Case cases[] = {
      {"the least drift wins", {{0, 5, 0.0, 300}, {1, 0, 3.2, 340}, {2, 0, 0.1, 460}}, 2},
      {"a tie goes to the fewer bytes", {{1, 0, 0.5, 340}, {2, 0, 0.5, 460}, {3, 0, 0.5, 450}}, 1},
      {"breaking rows never wins", {{0, 1, 0.0, 100}, {4, 0, 2.0, 9000}}, 4},
      {"none keeps every break", {{0, 2, 0.0, 100}, {1, 1, 0.2, 340}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExportSummary summary = made_up(c.rows);
    const std::optional<ExportRecommendation> rec = recommend_export(summary);
    ASSERT_EQ(rec.has_value(), c.chosen.has_value());
    if (!rec) continue;
    EXPECT_EQ(rec->strategy, *c.chosen);
    // Its sentence says the chosen one's numbers and each other's failing.
    for (const auto& [strategy, differ, drift, bytes] : c.rows) {
      const std::string name = "`" + std::string(kExportStrategies[strategy].name) + "`";
      const size_t at = rec->sentence.find(name);
      ASSERT_NE(at, std::string::npos) << name << " in " << rec->sentence;
      char number[32];
      // The chosen strategy shows its drift to two places and its bytes with none: "within 0.50
      // px", "costs 340 bytes" in the tie case.
      if (strategy == rec->strategy) {
        std::snprintf(number, sizeof number, "within %.2f px", drift);
        EXPECT_NE(rec->sentence.find(number), std::string::npos) << rec->sentence;
        std::snprintf(number, sizeof number, "costs %.0f bytes", bytes);
        EXPECT_NE(rec->sentence.find(number), std::string::npos) << rec->sentence;
      } else if (differ > 0) {
        const std::string says = name + " breaks " + std::to_string(differ) + " label-passes";
        EXPECT_NE(rec->sentence.find(says), std::string::npos) << rec->sentence;
      } else {
        // A strategy that loses on drift is quoted by its drift and one that ties by its bytes:
        // rows-pinned in the tie case by "460 bytes". The search starts at its own name so the
        // chosen one's figures cannot match.
        std::snprintf(number, sizeof number,
                      drift > rec->drift_max_px ? "up to %.2f px" : "%.0f bytes",
                      drift > rec->drift_max_px ? drift : bytes);
        EXPECT_NE(rec->sentence.find(number, at), std::string::npos) << rec->sentence;
      }
    }
  }
}

// A label of two rows (40 and 90 CSS px wide) in a box of 100 at x = 10, at ratio 2, against
// what a receiver says of each row in device px.
TEST(ExportGeometry, RowsAgainstOursWidthDriftOverflowAndBreaks) {
  // At ratio 2 our rows are 80 and 180 device px wide at x = 20. The box's right edge is (10 +
  // 100) × 2 = 220. Received rows are {label, row, x, y, width, height}.
  detail::PlacedLabel label;
  label.x = 10.0;
  label.box = 100.0;
  label.rows.resize(2);
  label.rows[0].width = 40.0;
  label.rows[1].width = 90.0;
  label.rows[0].height = label.rows[1].height = 16.0;
  struct Case {
    const char* what;
    std::vector<ReceivedRow> rows;
    std::optional<int32_t> lines;
    bool unboxed;
    bool differ, overflows;
    double drift_max, drift_mean;
  };
  // Drift is |theirs − ours| per row: 183 vs 180 gives a maximum of 3 and a mean of (0 + 3) / 2 =
  // 1.5. A width of 200.5 ends at 220.5, within a pixel of 220, while 205 ends at 225 and
  // overflows unless the box is removed. A row 64 px high holds two 32 px lines, so it was broken
  // in two. A line count alone, as in the last two cases, is compared with our 2 rows.
  const Case cases[] = {
      {"as ours", {{0, 0, 20, 0, 80, 32}, {0, 1, 20, 32, 180, 32}}, 2, false, false, false, 0, 0},
      {"a row 3 px wider",
       {{0, 0, 20, 0, 80, 32}, {0, 1, 20, 32, 183, 32}},
       2,
       false,
       false,
       false,
       3,
       1.5},
      {"narrower counts as much",
       {{0, 0, 20, 0, 78, 32}, {0, 1, 20, 32, 180, 32}},
       2,
       false,
       false,
       false,
       2,
       1},
      {"within a pixel of the box",
       {{0, 0, 20, 0, 80, 32}, {0, 1, 20, 32, 200.5, 32}},
       2,
       false,
       false,
       false,
       20.5,
       10.25},
      {"past the box",
       {{0, 0, 20, 0, 80, 32}, {0, 1, 20, 32, 205, 32}},
       2,
       false,
       false,
       true,
       25,
       12.5},
      {"no box, no overflow",
       {{0, 0, 20, 0, 80, 32}, {0, 1, 20, 32, 205, 32}},
       2,
       true,
       false,
       false,
       25,
       12.5},
      {"a row broken in two",
       {{0, 0, 20, 0, 80, 32}, {0, 1, 20, 32, 100, 64}},
       2,
       false,
       true,
       false,
       80,
       40},
      {"a row lost", {{0, 0, 20, 0, 80, 32}}, std::nullopt, false, true, false, 0, 0},
      {"re-broken into three lines", {}, 3, false, true, false, 0, 0},
      {"re-broken as ours", {}, 2, false, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    detail::PlacedLabel l = label;
    if (c.unboxed) l.box.reset();
    // What the ink found is replaced, not added to.
    ExportLabelResult result{.drift_max_px = 9.0, .drift_sum_px = 9.0, .drift_rows = 1};
    detail::compare_geometry(result, l, c.rows, c.lines, 2.0f);
    EXPECT_EQ(result.rows_differ, c.differ);
    EXPECT_EQ(result.overflows, c.overflows);
    EXPECT_DOUBLE_EQ(result.drift_max_px, c.drift_max);
    // The mean is the sum over compared rows, or 0 when none were compared.
    EXPECT_DOUBLE_EQ(result.drift_rows ? result.drift_sum_px / result.drift_rows : 0.0,
                     c.drift_mean);
  }
}

// A receiver's picture with transparency gives its alpha; an opaque one (a browser's screenshot,
// black ink on white) its darkness.
TEST(ExportInk, APictureReadsAsInkWithOrWithoutAlpha) {
  // Two pixels, background then ink. With alpha, the ink is its alpha, 255. Without it, the ink is
  // 255 minus the grey: black on white gives 255, and grey 127 gives 128.
  const fs::path dir = fs::path(::testing::TempDir()) / "export_ink";
  fs::create_directories(dir);
  struct Case {
    const char* what;
    uint32_t format;
    std::vector<uint8_t> pixels;  // two pixels: background, ink
  };
  const Case cases[] = {
      {"grey and alpha", PNG_FORMAT_GA, {0, 0, 0, 255}},
      {"opaque RGB", PNG_FORMAT_RGB, {255, 255, 255, 0, 0, 0}},
      {"opaque grey, half ink", PNG_FORMAT_GRAY, {255, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir / "picture.png").string();
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = c.format;
    // A row stride of 0 means rows are tightly packed.
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, c.pixels.data(), 0, nullptr));
    const detail::InkPlane ink = detail::read_png_alpha(path, "test");
    ASSERT_EQ(ink.alpha.size(), 2u);
    EXPECT_EQ(ink.at(0, 0), 0);
    EXPECT_EQ(ink.at(1, 0), c.format == PNG_FORMAT_GRAY ? 128 : 255);
  }
}

}  // namespace
}  // namespace text_export_spike::explore
