/*
 * Tests the report writers one at a time on small inputs built by hand. Label text is escaped for
 * HTML, CSV and JSON, and direction controls are shown as code points. labels.csv lines keep their
 * columns and long texts are shortened. Only the tightest moved labels are picked, whether from a
 * whole pass or one label at a time. index.html, the experiment markdown, summary.json and the
 * recommendation are checked against literal strings, so any change to a format or a rounding
 * shows up as a failed match. parse_csv is a small local reader that splits CSV output back into
 * fields.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "text_export_explore/csv.h"
#include "text_export_explore/explain.h"
#include "text_export_explore/json.h"
#include "text_export_explore/markdown.h"
#include "text_export_explore/page.h"

namespace text_export_spike::explore {
namespace {

using namespace std::string_literals;

TEST(Escaping, LabelTextsBecomeSafeWellFormedText) {
  struct Case {
    std::string text, html, csv, json;
  };
  const Case cases[] = {
      {"plain", "plain", "plain", "\"plain\""},
      {"<b>&amp;</b>", "&lt;b&gt;&amp;amp;&lt;/b&gt;", "<b>&amp;</b>", "\"<b>&amp;</b>\""},
      {"say \"hi\", 'you'", "say &quot;hi&quot;, &#39;you&#39;", "\"say \"\"hi\"\", 'you'\"",
       "\"say \\\"hi\\\", 'you'\""},
      {"nul\0here"s, "nul\xEF\xBF\xBDhere", "nul\xEF\xBF\xBDhere", "\"nul\xEF\xBF\xBDhere\""},
      {"bad \xC3\x28 byte", "bad \xEF\xBF\xBD( byte", "bad \xEF\xBF\xBD( byte",
       "\"bad \xEF\xBF\xBD( byte\""},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD", "cut \xEF\xBF\xBD\xEF\xBF\xBD",
       "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"two\nlines\\", "two\nlines\\", "\"two\nlines\\\"", "\"two\\nlines\\\\\""},
      {" edge", " edge", "\" edge\"", "\" edge\""},
      {"bell\x07", "bell\xEF\xBF\xBD", "bell\x07", "\"bell\\u0007\""},
      {"\xCE\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "\xCE\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
       "\xCE\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80", "\"\xCE\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\""},
      // What a spreadsheet would run as a formula is text in the CSV alone.
      {"=HYPERLINK(\"http://x\",\"y\")", "=HYPERLINK(&quot;http://x&quot;,&quot;y&quot;)",
       "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"", "\"=HYPERLINK(\\\"http://x\\\",\\\"y\\\")\""},
      {"+1", "+1", "'+1", "\"+1\""},
      {"-2+3", "-2+3", "'-2+3", "\"-2+3\""},
      {"@SUM(A1)", "@SUM(A1)", "'@SUM(A1)", "\"@SUM(A1)\""},
      {"\tcmd", "\tcmd", "'\tcmd", "\"\\tcmd\""},
      {"\rcmd", "\rcmd", "\"'\rcmd\"", "\"\\u000dcmd\""},
      {"a=b-c", "a=b-c", "a=b-c", "\"a=b-c\""},
  };
  for (const Case& c : cases) {
    // The trace names each case by its expected HTML, which is valid UTF-8 in every case, unlike
    // raw inputs such as the NUL or C3 28 ones.
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_escape(c.text), c.html);
    EXPECT_EQ(csv_field(c.text), c.csv);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

// reading_html turns each listed bidirectional control (U+202E, U+2066, U+2069, U+200F, U+061C,
// U+200E) into a visible span that names it, and it still escapes & and <. Hebrew letters and the
// zero-width joiner pass through untouched.
TEST(Escaping, DirectionControlsAreShownNotObeyed) {
  const struct {
    std::string text, html;
  } cases[] = {
      {"abc \u202Efdp.exe", "abc <span class=\"cp\">U+202E</span>fdp.exe"},
      {"\u2066x\u2069 & \u200F",
       "<span class=\"cp\">U+2066</span>x<span class=\"cp\">U+2069</span> "
       "&amp; <span class=\"cp\">U+200F</span>"},
      {"\u061C<\u200E", "<span class=\"cp\">U+061C</span>&lt;<span class=\"cp\">U+200E</span>"},
      // Strong right-to-left letters are text, not controls: the page isolates them instead.
      {"\u05E9\u05DC\u05D5\u05DD", "\u05E9\u05DC\u05D5\u05DD"},
      {"zero\u200Dwidth joiner", "zero\u200Dwidth joiner"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(reading_html(c.text), c.html);
  }
}

// RFC 4180 fields of one CSV text, line by line.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Parsing starts with one empty record so the first field has a place to go. Each newline
  // outside quotes closes the record and opens the next, so the input must end with a newline.
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote and the index skips its second half:
      // "say ""hi""" reads as say "hi".
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      lines.back().push_back(std::move(field));
      field.clear();
    } else if (c == '\n') {
      lines.back().push_back(std::move(field));
      field.clear();
      lines.emplace_back();
    } else {
      field += c;
    }
  }
  // The newline that ends the text opened one empty record, and this drops it.
  lines.pop_back();  // after the last newline
  return lines;
}

// Two labels, one with a comma, quotes and a newline in its text and one plain, must each give a
// line as wide as the header.
TEST(LabelsCsv, EveryLineHasEveryColumnWhateverTheText) {
  const std::vector<Label> corpus = {
      {"a, \"quoted\"\nlabel", 80.0f, 12.0f},
      {"plain", std::nullopt, 14.0f},
  };
  PassOutcome outcome;
  outcome.pass = {0.25f, 2.0f};
  LabelOutcome moved;
  moved.label = 0;
  moved.differs = true;
  moved.reference_rows = 2;
  moved.zoomed_rows = 3;
  moved.max_drift = 0.015625f;
  moved.overflow = -0.25;
  moved.vertical_drift_px = 1.5;
  // Row 1 is printed as "2" and an overflow of -0.25 as "-0.5" in the expected line, so the
  // expected fields pin how each outcome value is numbered and scaled, not just where it goes.
  moved.reason = BreakReason{RowChange{1, RowChange::Kind::WordsDown, "label"},
                             Margins{0.5, std::numeric_limits<double>::infinity()}, 0.03125, 0.0};
  LabelOutcome plain;
  plain.label = 1;
  plain.reference_rows = 1;
  outcome.labels = {moved, plain};

  std::string csv = csv_header();
  // The prefix for variant, hinting and pass is built once and shared by every label line of that
  // pass.
  const std::string prefix = csv_line_prefix(*find_variant("unrounded"), Hinting::On, outcome.pass);
  for (const LabelOutcome& label : outcome.labels) {
    append_csv_line(csv, prefix, outcome.pass, label, corpus, csv_text_fields(corpus));
  }
  const auto lines = parse_csv(csv);
  // Three records are the header and two labels. The first label's newline sits inside quotes, so
  // it does not split a record.
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), lines[0].size());
  EXPECT_EQ(lines[1], (std::vector<std::string>{
                          "unrounded", "On",    "0.25", "2",     "0",       "a, \"quoted\"\nlabel",
                          "12",        "80",    "true", "true",  "2",       "3",
                          "2",         "0.5",   "inf",  "0.125", "0.03125", "0.015625",
                          "-0.5",      "false", "1.5"}));
  // The plain label has no wrap width and did not move, so its width and reason columns stay
  // empty, while the column the moved label shows as 0.015625 reads 0.
  EXPECT_EQ(lines[2],
            (std::vector<std::string>{"unrounded", "On",    "0.25",  "2", "1", "plain", "14",
                                      "",          "false", "false", "1", "",  "",      "",
                                      "",          "",      "",      "0", "",  "",      ""}));
}

// labels.csv gives a text up to kCsvTextChars characters, whatever their bytes, then an ellipsis.
TEST(LabelsCsv, LongTextsAreShortenedWithAnEllipsis) {
  // é takes two bytes and 東 three, so these cases show that the limit counts characters, not
  // bytes.
  const std::string e_acute = "\xC3\xA9", cjk = "\xE6\x9D\xB1";
  const auto times = [](const std::string& c, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += c;
    return out;
  };
  const struct {
    std::string text, shown;
  } cases[] = {
      {"", ""},
      {times("a", kCsvTextChars), times("a", kCsvTextChars)},
      {times("a", kCsvTextChars + 1), times("a", kCsvTextChars) + "\xE2\x80\xA6"},
      {times(e_acute, kCsvTextChars), times(e_acute, kCsvTextChars)},
      {times(e_acute, 5000), times(e_acute, kCsvTextChars) + "\xE2\x80\xA6"},
      {"x" + times(cjk, kCsvTextChars), "x" + times(cjk, kCsvTextChars - 1) + "\xE2\x80\xA6"},
  };
  // Worked case: "x" followed by kCsvTextChars copies of 東 is one character over the limit, so it
  // keeps "x" and kCsvTextChars - 1 copies of 東, then adds the ellipsis.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    std::string shortened;
    EXPECT_EQ(csv_text(c.text, shortened), c.shown);
  }
  // Shortened before it is quoted: the field stays one well-formed CSV field.
  const std::vector<Label> corpus{{"\"" + times("b", 400), std::nullopt, 12.0f}};
  // A quote and 400 b's are first cut to the limit with an ellipsis. Only then is the field
  // quoted, its leading quote doubled to three, which assumes kCsvTextChars is under 401.
  EXPECT_EQ(csv_text_fields(corpus)[0],
            "\"\"\"" + times("b", kCsvTextChars - 1) + "\xE2\x80\xA6\"");
}

// With margins 0.5, 0.125, 2.0 and 0.125, sorting by ascending margin gives labels 1 and 3, tied
// and kept in label order, then 0. The count of 3 cuts label 2 at 2.0. Label 4 never moved, and a
// count of 0 picks nothing.
TEST(LabelsToShow, TightestMarginFirstAndAtMostTheCount) {
  PassOutcome outcome;
  outcome.pass = {2.0f, 1.0f};
  const double margins[] = {0.5, 0.125, 2.0, 0.125};
  for (size_t i = 0; i < 4; ++i) {
    LabelOutcome label;
    label.label = i;
    label.differs = true;
    label.reason = BreakReason{RowChange{}, Margins{margins[i], 9.0}, 0.0, 0.0};
    outcome.labels.push_back(label);
  }
  outcome.labels.push_back(LabelOutcome{});  // not moved: never shown
  std::vector<size_t> shown;
  for (const LabelOutcome* label : labels_to_show(outcome, 3)) shown.push_back(label->label);
  EXPECT_EQ(shown, (std::vector<size_t>{1, 3, 0}));
  EXPECT_TRUE(labels_to_show(outcome, 0).empty());
}

// Labels handed over one at a time, most of them cut away on the way: the same pick as from the
// whole pass, ties and NaN margins included.
TEST(LabelsToShow, PickedAsTheyComeLikeFromTheWholePass) {
  PassOutcome outcome;
  outcome.pass = {0.5f, 1.0f};
  // Of the 40 labels, 8 (i % 5 == 4) stay unmoved, leaving 32 moved. The moved labels 0, 7, 21, 28
  // and 35 get a NaN margin, and the rest get ((i * 13) % 6) / 4, e.g. i = 1 gives 0.25 and i = 2
  // gives 0.5, with many ties.
  for (size_t i = 0; i < 40; ++i) {
    LabelOutcome label;
    label.label = i;
    if (i % 5 != 4) {  // every fifth did not move
      label.differs = true;
      const double room = i % 7 == 0 ? std::nan("") : static_cast<double>((i * 13) % 6) / 4;
      label.reason = BreakReason{RowChange{}, Margins{room, 9.0}, 0.0, 0.0};
    }
    outcome.labels.push_back(label);
  }
  for (size_t count : {0u, 1u, 3u, 7u, 32u, 50u}) {
    SCOPED_TRACE(count);
    // TightestMoved takes labels one by one through offer and must hold at most count of them when
    // take() hands them back. Counts 32 and 50 reach or pass the 32 moved labels.
    TightestMoved moved(count, outcome.pass.zoom);
    for (LabelOutcome label : outcome.labels) moved.offer(std::move(label));
    PassOutcome kept;
    kept.pass = outcome.pass;
    kept.labels = moved.take();
    EXPECT_LE(kept.labels.size(), count);
    std::vector<size_t> from_kept, from_all;
    for (const LabelOutcome* l : labels_to_show(kept, count)) from_kept.push_back(l->label);
    for (const LabelOutcome* l : labels_to_show(outcome, count)) from_all.push_back(l->label);
    // Re-picking from the kept labels must give the same labels in the same order as picking from
    // all 40, ties and NaN margins included.
    EXPECT_EQ(from_kept, from_all);
  }
}

// One hostile label, with a script tag, quotes, an ampersand and the invalid byte FF, goes into
// one shown pass for every variant and hinting mode. The page must contain no raw "<script" and no
// FF byte anywhere.
TEST(IndexHtml, EscapesLabelsAndHoldsTheTables) {
  const std::vector<Label> corpus = {{"<script>alert('x')</script> & \"co\"\xFF", 40.0f, 12.0f}};
  ExploreSummary summary;
  summary.scene = "scene<1>.json";
  summary.labels = 1;
  summary.wrapped = 1;
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      ModeSummary& mode = summary.modes.emplace_back();
      mode.variant = &variant;
      mode.hinting = hinting;
      PassSummary& pass = mode.passes.emplace_back();
      pass.pass = {0.5f, 2.0f};
      pass.stats.wraps_differ = 1;
      pass.moved = 1;
      ShownLabel& shown = pass.shown.emplace_back();
      shown.reason.change = RowChange{0, RowChange::Kind::WordsDown, "</script>"};
      shown.sentence = "row 1 moved '</script>'";
      shown.reference_rows = {"<script>alert('x') </script>", "& \"co\""};
      shown.zoomed_rows = {"<script>alert('x') ", "</script> & \"co\""};
      shown.picture = "p.png";
      shown.picture_width = 30;
      shown.picture_height = 10;
    }
  }
  const std::string html = index_html(summary, corpus);
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("\xFF"), std::string::npos);
  EXPECT_NE(html.find("scene&lt;1&gt;.json"), std::string::npos);
  // The label's own words are isolated inside the sentence.
  EXPECT_NE(html.find("row 1 moved &#39;<bdi>&lt;/script&gt;</bdi>&#39;"), std::string::npos);
  // The moved words are marked on both sides.
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;) <mark>&lt;/script&gt;</mark>"),
            std::string::npos);
  // The moved word is marked in the reference rows and in the zoomed rows alike.
  EXPECT_NE(html.find("<mark>&lt;/script&gt;</mark> &amp; &quot;co&quot;"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"pictures/p.png\" width=\"30\" height=\"10\""), std::string::npos);
  EXPECT_NE(html.find("id=\"experiment\""), std::string::npos);
  EXPECT_NE(html.find("id=\"variants\""), std::string::npos);
}

// The summary holds whole-pixel and the measured variant, but the expected markdown has one table
// row: the measured one with 3 of 40 moved. The two 0.0625 stats come out as 0.062 and 0.0312, and
// zoom 0.25 as 25%.
TEST(ExperimentMarkdown, IsTheMeasuredVariantInTheExperimentsOwnLines) {
  ExploreSummary summary;
  summary.labels = 3;
  summary.wrapped = 40;
  for (const Variant* variant : {find_variant("whole-pixel"), &kMeasured}) {
    ModeSummary& mode = summary.modes.emplace_back();
    mode.variant = variant;
    PassSummary& pass = mode.passes.emplace_back();
    pass.pass = {0.25f, 2.0f};
    pass.stats = PassStats{is_measured(*variant) ? 3 : 9, 0.0625f, 0.0625f, 2};
  }
  EXPECT_EQ(experiment_markdown(summary),
            "3 distinct labels, 40 wrapped\n\nhinting Off\n\n"s + std::string(kHeaderLine) + "\n" +
                std::string(kSeparatorLine) + "\n| 25% | 2 | 3 / 40 | 0.062 | 0.0312 |\n\n");
}

// The recommendation follows the numbers: change them and another variant wins.
TEST(Recommendation, FollowsTheRunsNumbers) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, int32_t, int32_t>> modes;  // variant, moved, overflowing
    const char* winner;
    const char* text;
  };
  // In the first case, exact-limit and scale-true both move nothing, and scale-true wins on zero
  // overflows. In the second, hung-spaces moves 3 and beats scale-true's 4 despite 5 overflows
  // against 0. When measured itself wins, the text leaves out the naive re-wrap comparison.
  const Case cases[] = {
      {"a variant that moves nothing",
       {{"measured", 7, 2}, {"exact-limit", 0, 1}, {"scale-true", 0, 0}},
       "scale-true",
       "Re-wrap with scale-true: it keeps every break at every pass (0 of 40 wrapped label-passes "
       "moved), and its reused breaks never overflow. With the experiment's options as they are "
       "(measured), a naive re-wrap moves 7 breaks, and keeping the reference breaks overflows in "
       "2 label-passes, by at most 1.50 px."},
      {"fewest moved wins over fewest overflows",
       {{"measured", 7, 0}, {"hung-spaces", 3, 5}, {"scale-true", 4, 0}},
       "hung-spaces",
       "hung-spaces keeps the most breaks, yet 3 of 40 wrapped label-passes still move: no "
       "variant makes a naive re-wrap safe here; its reused breaks overflow in 5 label-passes. "
       "With the experiment's options as they are (measured), a naive re-wrap moves 7 breaks, and "
       "keeping the reference breaks never overflows."},
      {"the contract itself",
       {{"measured", 0, 0}, {"whole-pixel", 9, 9}},
       "measured",
       "Re-wrap with measured: it keeps every break at every pass (0 of 40 wrapped label-passes "
       "moved), and its reused breaks never overflow."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExploreSummary summary;
    summary.wrapped = 40;
    for (const auto& [name, moved, overflowing] : c.modes) {
      ModeSummary& mode = summary.modes.emplace_back();
      mode.variant = find_variant(name);
      PassSummary& pass = mode.passes.emplace_back();
      pass.stats.wraps_differ = moved;
      pass.overflowing = overflowing;
      // A maximum overflow of 1.5 appears in the text as "at most 1.50 px".
      pass.overflow_max_px = overflowing ? 1.5 : 0.0;
    }
    const Recommendation r = recommend(summary);
    ASSERT_NE(r.variant, nullptr);
    EXPECT_EQ(r.variant->name, c.winner);
    EXPECT_EQ(recommendation_text(r), c.text);
    const std::string json = summary_json(summary);
    // summary.json must open with the recommendation and its winning variant.
    EXPECT_EQ(json.rfind("{\n  \"recommendation\": {\"variant\": \""s + c.winner + "\"", 0), 0u)
        << json.substr(0, 120);
    const std::string html = index_html(summary, {});
    // In the page, the recommendation heading comes before the experiment section.
    EXPECT_LT(html.find("<h2>Recommendation</h2>"), html.find("id=\"experiment\""));
  }
  // An empty summary recommends no variant, so the pointer is null.
  EXPECT_EQ(recommend(ExploreSummary{}).variant, nullptr);
}

}  // namespace
}  // namespace text_export_spike::explore
