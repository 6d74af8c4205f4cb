/*
 * Tests the page's text handling: the three escapers on one table of hostile strings, reading_html
 * on direction controls, and index_html on a summary built by hand. Each test feeds fixed input
 * and either compares whole output strings or searches the rendered page for exact fragments. The
 * page test also checks order and count, so a heading or note that moves or repeats fails it.
 */
#include "text_export_explore/page.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "text_export_explore/csv.h"
#include "text_export_explore/json.h"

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
    // The trace names the row by its expected HTML, not by its raw text.
    SCOPED_TRACE(c.html);
    EXPECT_EQ(html_escape(c.text), c.html);
    EXPECT_EQ(csv_field(c.text), c.csv);
    EXPECT_EQ(json_string(c.text), c.json);
  }
}

// Only the listed direction marks and isolates become a visible span naming their code point;
// Hebrew letters and the zero-width joiner pass through unchanged.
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

TEST(IndexHtml, EscapesLabelsAndHoldsTheTables) {
  // The trailing 0xFF byte is invalid UTF-8, so the page must replace it as well as escape the
  // markup.
  const std::vector<Label> corpus = {{"<script>alert('x')</script> & \"co\"\xFF", 40.0f, 12.0f}};
  ExploreSummary summary;
  summary.scene = "scene<1>.json";
  summary.labels = 1;
  summary.wrapped = 1;
  // Every variant and hinting mode gets the same single pass and shown label, so any of them can
  // stand for the rest below.
  for (const Variant& variant : kVariants) {
    for (Hinting hinting : kHintingModes) {
      ModeSummary& mode = summary.modes.emplace_back();
      mode.variant = &variant;
      mode.hinting = hinting;
      PassSummary& pass = mode.passes.emplace_back();
      pass.pass = {0.5f, 2.0f};
      pass.stats.wraps_differ = 1;
      pass.stats.drift_max = 0.375;
      pass.moved = 1;
      ShownLabel& shown = pass.shown.emplace_back();
      // Row 0's words "</script>" moved down, so the page must wrap them in <mark> in both the
      // reference rows and the zoomed rows.
      shown.reason.change = RowChange{0, RowChange::Kind::WordsDown, "</script>"};
      shown.reason.margins = Margins{0.75, 0.25};  // at 100 %
      shown.sentence = "row 1 moved '</script>'";
      shown.reference_rows = {"<script>alert('x') </script>", "& \"co\""};
      shown.zoomed_rows = {"<script>alert('x') ", "</script> & \"co\""};
      shown.picture = "p.png";
      shown.picture_width = 30;
      shown.picture_height = 10;
    }
  }
  const std::string html = index_html(summary, corpus);
  // No raw "<script" and no 0xFF byte anywhere proves that the scene name, the sentence and both
  // row lists were all escaped.
  EXPECT_EQ(html.find("<script"), std::string::npos);
  EXPECT_EQ(html.find("\xFF"), std::string::npos);
  EXPECT_NE(html.find("scene&lt;1&gt;.json"), std::string::npos);
  // The label's own words are isolated inside the sentence.
  EXPECT_NE(html.find("row 1 moved &#39;<bdi>&lt;/script&gt;</bdi>&#39;"), std::string::npos);
  // The moved words are marked on both sides.
  EXPECT_NE(html.find("&lt;script&gt;alert(&#39;x&#39;) <mark>&lt;/script&gt;</mark>"),
            std::string::npos);
  EXPECT_NE(html.find("<mark>&lt;/script&gt;</mark> &amp; &quot;co&quot;"), std::string::npos);
  EXPECT_NE(html.find("<img src=\"pictures/p.png\" width=\"30\" height=\"10\""), std::string::npos);
  EXPECT_NE(html.find("id=\"experiment\""), std::string::npos);
  EXPECT_NE(html.find("id=\"variants\""), std::string::npos);
  // The experiment's table and each pass table show the same drift: under the same unit.
  const size_t experiment = html.find("row drift max,<br>pt</th>");
  ASSERT_NE(experiment, std::string::npos);
  EXPECT_NE(html.find("<td>0.375</td>", experiment), std::string::npos);
  const size_t pass_table = html.find("<th>drift max,<br>pt</th>");
  ASSERT_NE(pass_table, std::string::npos);
  EXPECT_NE(html.find("<td>0.375</td>", pass_table), std::string::npos);
  // experiment.md keeps t1_zoom's heading: the page says once that it is the same number.
  const size_t said = html.find("screen px");
  // "screen px" appears exactly once, before the experiment table, to say that the heading kept in
  // experiment.md means the same number.
  ASSERT_NE(said, std::string::npos);
  EXPECT_LT(said, experiment);
  EXPECT_EQ(html.find("screen px", said + 1), std::string::npos);
  // The grey line under a sentence gives room and shortfall at the pass, and says so.
  const PassSummary& shown_pass = summary.modes.front().passes.front();
  const Margins& margins = shown_pass.shown.front().reason.margins;
  // Margins are stored at 100 % and shown at the pass, multiplied by its zoom and printed with
  // three decimals; for example, room 0.75 at zoom 2 reads 1.500.
  const auto at_pass = [&](double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value * shown_pass.pass.zoom);
    return std::string(text);
  };
  EXPECT_NE(html.find(" · at " + pass_name(shown_pass.pass) + ": room " + at_pass(margins.room) +
                      " pt · shortfall " + at_pass(margins.shortfall) + " pt"),
            std::string::npos);
}

}  // namespace
}  // namespace text_export_spike::explore
