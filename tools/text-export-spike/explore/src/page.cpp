/*
 * Builds the explore tool's one HTML report page from an ExploreSummary and the label corpus.
 * Every writer appends into one shared std::string instead of returning pieces. index_html
 * reserves the page and calls the section writers in a fixed order: head and lead, experiment
 * tables, engine variants, the receiving side, pass by pass, the export section and the footer.
 * Tables go through the generic Table/Column description and add_table. Text goes through
 * add_escaped, or through add_reading, which also shows bidirectional controls as visible code
 * points. The pass-by-pass section, the bulk of the page, is written on two threads and joined in
 * order.
 */
#include "text_export_explore/page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "format.h"
#include "text_export_explore/explain.h"
#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {

using detail::for_each_char;
using detail::group_digits;

namespace {

// The page's whole stylesheet, inlined in the head so the report needs no separate CSS file; the
// class names here (pass, total, rows, n, cp, label, meta, missing, pic, pics, key) are the ones
// the writers below put on their elements.
constexpr const char* kStyle = R"(
body{font:15px/1.45 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;color:#1d232a;background:#eef0f3;margin:0}
main{max-width:1180px;margin:0 auto;padding:28px 36px 72px;background:#fff;min-height:100vh}
h1{font-size:27px;margin:.1em 0 .2em}
h2{font-size:20px;margin:2em 0 .6em;padding-bottom:5px;border-bottom:2px solid #e3e6ea}
h3{font-size:16px;margin:1.6em 0 .4em}
p{max-width:60em}
.lead{color:#3d4853;font-size:16px}
.recommendation{background:#fff;border-left:4px solid #009e73;padding:.2em 1em;margin:1em 0}
.muted{color:#6b7580}
nav a{margin-right:14px}
code{font:13px ui-monospace,SFMono-Regular,Menlo,monospace;background:#f1f3f5;padding:1px 4px;border-radius:3px}
table{border-collapse:collapse;font-variant-numeric:tabular-nums;margin:.4em 0 1.2em}
th,td{padding:4px 10px;border-bottom:1px solid #e9ecef;text-align:right;white-space:nowrap}
th{font-weight:600;background:#f3f5f7;text-align:center;vertical-align:bottom;white-space:normal}
td.pass,th.pass{text-align:left}
tr.total td{font-weight:600;border-top:2px solid #d5dae0}
.tables{display:flex;flex-wrap:wrap;gap:0 36px}
ul.variants li{margin:.2em 0}
details{border:1px solid #e3e6ea;border-radius:6px;margin:6px 0;padding:6px 12px;background:#fcfcfd}
details[open]{background:#fff}
summary{cursor:pointer;font-weight:600}
summary span{font-weight:400;color:#5b6670}
.label{border-top:1px solid #eceff2;padding:12px 0 8px}
.label:first-of-type{border-top:0}
.sentence{margin:.1em 0 .5em}
.meta{color:#6b7580;font-size:13px}
.missing{color:#b3261e;font-weight:600}
.rows{display:grid;grid-template-columns:1fr 1fr;gap:2px 24px;margin:.4em 0;font:13px/1.5 ui-monospace,SFMono-Regular,Menlo,monospace}
.rows div{white-space:pre-wrap;word-break:break-word}
.rows .head{font:600 12px system-ui,sans-serif;color:#5b6670;text-transform:uppercase;letter-spacing:.04em}
.rows .n{color:#9aa3ab;margin-right:6px}
mark{background:#ffd98a;border-radius:2px}
.cp{font:600 9px ui-monospace,monospace;color:#8a1c1c;border:1px solid #d9a3a3;border-radius:2px;padding:0 2px;margin:0 1px;vertical-align:1px}
.pic{overflow-x:auto;margin:.4em 0}
.pic img{image-rendering:pixelated;image-rendering:crisp-edges;display:block;border:1px solid #e3e6ea}
.pics{display:flex;flex-wrap:wrap;gap:6px 20px;align-items:flex-start}
figure{margin:0}
figcaption{color:#6b7580;font-size:13px}
.key i{display:inline-block;width:12px;height:12px;vertical-align:-1px;margin:0 5px 0 12px;border-radius:2px}
svg{vertical-align:middle}
)";

// The page grows in one string: each writer below appends its part, pieces in turn, without
// building its own string to return.
template <typename... Pieces>
void add(std::string& html, const Pieces&... pieces) {
  (html.append(std::string_view(pieces)), ...);
}

// What each byte of well-formed UTF-8 becomes in HTML text; empty where the byte stays.
constexpr std::array<std::string_view, 256> kEscapes = [] {
  // Bytes 0x80 and up stay empty, so multi-byte UTF-8 sequences are copied untouched; only ASCII
  // bytes ever get a replacement.
  std::array<std::string_view, 256> table{};
  // C0 controls are not allowed in HTML text; tabs and line breaks are.
  for (size_t byte = 0; byte < 0x20; ++byte) table[byte] = "\xEF\xBF\xBD";
  // Set after the control loop so these three override its replacement and pass through as they
  // are.
  table['\t'] = table['\n'] = table['\r'] = "";
  table['<'] = "&lt;";
  table['>'] = "&gt;";
  table['&'] = "&amp;";
  table['"'] = "&quot;";
  table['\''] = "&#39;";
  return table;
}();

// Escapes `text` for HTML text or attribute values, since both quote kinds are replaced; for
// example "a<b" appends "a", then "&lt;", then "b".
void add_escaped(std::string& html, std::string_view text) {
  // Only a fully valid string takes the byte-wise fast path; any invalid byte sends the whole text
  // through decoding and re-encoding below.
  if (tamsel::base::valid_utf8_prefix(text) == text.size()) {
    // Well-formed (the common case): only ASCII bytes are ever replaced, so no decoding, and the
    // bytes between them go in as whole runs.
    const auto escape = [](char byte) { return kEscapes[static_cast<unsigned char>(byte)]; };
    // Each round copies the longest run of bytes needing no escape in one append, then escapes the
    // single byte that stopped the run, if any.
    for (size_t i = 0; i < text.size();) {
      const size_t kept = i;
      while (i < text.size() && escape(text[i]).empty()) ++i;
      html.append(text.data() + kept, i - kept);
      if (i < text.size()) html += escape(text[i++]);
    }
    return;
  }
  // Slow path: decoded code points are re-encoded with append_utf8, and only those below 0x80 are
  // looked up in the table, which has only 256 entries.
  for_each_char(text, [&](char32_t c) {
    if (c < 0x80 && !kEscapes[c].empty()) {
      html += kEscapes[c];
    } else {
      tamsel::base::append_utf8(html, c);
    }
  });
}

// Like add_escaped, but each bidirectional control character becomes a small visible "U+XXXX"
// badge, so the text cannot silently reorder what surrounds it.
void add_reading(std::string& html, std::string_view text) {
  // Every direction control is encoded with lead byte 0xD8 or 0xE2: most texts have neither.
  if (std::memchr(text.data(), 0xD8, text.size()) == nullptr &&
      std::memchr(text.data(), 0xE2, text.size()) == nullptr) {
    add_escaped(html, text);
    return;
  }
  // The Arabic letter mark, LRM and RLM, the embeddings and overrides U+202A to U+202E, and the
  // isolates U+2066 to U+2069.
  const auto is_direction_control = [](char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
  };
  // Non-control code points collect here, so each stretch between controls is escaped in one call
  // instead of character by character.
  std::string run;  // text between controls, escaped as a whole
  for_each_char(text, [&](char32_t c) {
    if (!is_direction_control(c)) {
      tamsel::base::append_utf8(run, c);
      return;
    }
    // The pending run must be flushed before the badge so the output keeps the text's order.
    add_escaped(html, run);
    run.clear();
    // The formatted span is about 30 bytes, since every code point matched here has four hex
    // digits, so 48 leaves room.
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "<span class=\"cp\">U+%04X</span>",
                  static_cast<unsigned>(c));
    html += buffer;
  });
  // Flushes whatever follows the last control; this is an empty append when the text ends with
  // one.
  add_escaped(html, run);
}

void add_mode_title(std::string& html, const ModeSummary& mode) { html += mode.title(); }

void add_mode_anchor(std::string& html, const ModeSummary& mode) { html += mode.anchor(); }

// Builds a pass's anchor as the mode's anchor, a hyphen and the pass index; mode_section uses it
// for both the link and the details id, so the two always match.
void add_anchor(std::string& html, const ModeSummary& mode, size_t pass) {
  add_mode_anchor(html, mode);
  add(html, "-", std::to_string(pass));
}

// A table cell: its HTML and, when it stands for a part of a whole, the shade that says how
// large a part (the eye finds the bad passes first).
struct Cell {
  // Already HTML; add_table inserts it unescaped.
  std::string html;
  double shade = 0.0;  // the background's alpha; 0: none
};

// Shade grows with the square root of part/whole, scaled from 0.12 to 0.72: with whole 100, part 1
// gives 0.12 + 0.6 × 0.1 = 0.18, part 25 gives 0.42 and part 100 gives 0.72. Zero or negative
// parts get no shade, and whole 0 with a positive part gives the floor of 0.12.
Cell heat(int64_t part, size_t whole, std::string text) {
  if (part <= 0) return {std::move(text)};
  const double share = whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  return {std::move(text), 0.12 + 0.6 * std::min(1.0, std::sqrt(share))};
}

// A plain count, shaded by its share of `whole`.
Cell count_cell(int64_t part, size_t whole) { return heat(part, whole, std::to_string(part)); }

// A column of a table of `Row`s: its heading (HTML), the cell it shows for a row and the class
// both carry. Columns that name a group share one heading above theirs.
template <typename Row>
struct Column {
  // HTML, inserted unescaped into the th.
  std::string heading;
  // Called once per row; its Cell supplies the td content and shade.
  std::function<Cell(const Row&)> cell;
  // Put on both the th and every td of the column, for example "pass" to left-align the name
  // column.
  std::string_view css_class = {};
  // HTML text of a shared heading; only consecutive columns with equal groups merge under one
  // heading.
  std::string group = {};
};

template <typename Row>
struct Table {
  // Also HTML, inserted as is.
  std::string caption;  // HTML; empty: none
  std::vector<Column<Row>> columns;
  // Called per row when set; an empty returned class adds no attribute.
  std::function<std::string_view(const Row&)> row_class = {};  // empty: none
};

// Writes nothing for an empty class, so callers need not test first.
void add_class(std::string& html, std::string_view css_class) {
  if (!css_class.empty()) add(html, " class=\"", css_class, "\"");
}

// Every table of the page: headings from its columns, a row per element of `rows`.
template <typename Row, typename Rows>
void add_table(std::string& html, const Table<Row>& table, const Rows& rows) {
  html += "<table>";
  if (!table.caption.empty()) add(html, "<caption>", table.caption, "</caption>");
  const auto& columns = table.columns;
  // With any grouped column the header takes two rows: ungrouped headings span both, and group
  // names sit above their columns' own headings.
  const bool grouped = std::any_of(columns.begin(), columns.end(),
                                   [](const Column<Row>& c) { return !c.group.empty(); });
  const auto heading = [&](const Column<Row>& column, std::string_view span) {
    add(html, "<th", span);
    add_class(html, column.css_class);
    add(html, ">", column.heading, "</th>");
  };
  html += "<tr>";
  // For columns pass, A, A, B, B this first row writes "pass" with rowspan 2, then "A" with
  // colspan 2 and "B" with colspan 2, and `c` skips to the last column of each group.
  for (size_t c = 0; c < columns.size(); ++c) {
    if (!grouped || columns[c].group.empty()) {
      heading(columns[c], grouped ? " rowspan=\"2\"" : "");
      continue;
    }
    size_t end = c + 1;
    while (end < columns.size() && columns[end].group == columns[c].group) ++end;
    add(html, "<th colspan=\"", std::to_string(end - c), "\">", columns[c].group, "</th>");
    c = end - 1;
  }
  html += "</tr>";
  if (grouped) {
    html += "<tr>";
    for (const Column<Row>& column : columns) {
      // The second header row holds only the grouped columns' headings, in column order, under
      // their group cells.
      if (!column.group.empty()) heading(column, "");
    }
    html += "</tr>";
  }
  for (const Row& row : rows) {
    html += "<tr";
    if (table.row_class) add_class(html, table.row_class(row));
    html += ">";
    for (const Column<Row>& column : columns) {
      const Cell cell = column.cell(row);
      html += "<td";
      add_class(html, column.css_class);
      // The shade becomes the alpha of one fixed orange, rounded to two decimals.
      if (cell.shade > 0.0)
        add(html, " style=\"background:rgba(213,94,0,", format_fixed(cell.shade, 2), ")\"");
      add(html, ">", cell.html, "</td>");
    }
    html += "</tr>";
  }
  html += "</table>";
}

// Draws a bar chart of row-drift bin counts as inline SVG, each bar 14 wide with a gap of 3, on a
// baseline at the bottom of a 34-unit-high area.
void histogram_svg(std::string& html, const std::array<int32_t, kDriftBins>& bins) {
  constexpr int kBar = 14, kGap = 3, kHeight = 34;
  // At least 1, so an all-zero histogram divides by 1 and draws no bars instead of dividing by
  // zero.
  const int32_t top = std::max(1, *std::max_element(bins.begin(), bins.end()));
  const std::string width = std::to_string(static_cast<int>(kDriftBins) * (kBar + kGap));
  const std::string height = std::to_string(kHeight + 2);
  const std::string axis = std::to_string(kHeight);
  add(html, "<svg width=\"", width, "\" height=\"", height, "\" viewBox=\"0 0 ", width, " ", height,
      "\" role=\"img\" aria-label=\"row drift histogram\">");
  // The axis sits half a unit below the bar bottoms, so a one-unit stroke lands on whole pixels.
  add(html, "<line x1=\"0\" y1=\"", axis, ".5\" x2=\"", width, "\" y2=\"", axis,
      ".5\" stroke=\"#c9ced4\"/>");
  // One hover caption per bin, in points, matching the passes section's text about doublings from
  // 1/64 pt.
  static const char* const names[kDriftBins] = {
      "0",          "up to 1/64", "1/64 to 1/32", "1/32 to 1/16", "1/16 to 1/8",
      "1/8 to 1/4", "1/4 to 1/2", "1/2 to 1",     "1 to 2",       "above 2"};
  for (size_t b = 0; b < kDriftBins; ++b) {
    // Square-root heights: the few rows that drift far stay visible beside thousands at 0.
    const double share = std::sqrt(static_cast<double>(bins[b]) / top);
    // Bars reach at most 32 units. For example, with a top of 1000, a bin of 10 gives sqrt(0.01) ×
    // 32 = 3.2, which rounds to 3, and a bin of 1 still gets 1 unit, so any nonzero count shows.
    const int h = bins[b] ? std::max(1, static_cast<int>(std::lround(share * (kHeight - 2)))) : 0;
    const int x = static_cast<int>(b) * (kBar + kGap);
    // Bin 0 is pale blue, bins 1–2 blue, bins 3–5 amber and the rest orange, so drifts over 1/4 pt
    // stand out.
    const char* colour = b == 0 ? "#7fb8d8" : b <= 2 ? "#0072b2" : b <= 5 ? "#e69f00" : "#d55e00";
    add(html, "<rect x=\"", std::to_string(x), "\" y=\"", std::to_string(kHeight - h),
        "\" width=\"", std::to_string(kBar), "\" height=\"", std::to_string(h), "\" fill=\"",
        colour, "\"><title>", names[b], " pt: ", std::to_string(bins[b]), " rows</title></rect>");
  }
  html += "</svg>";
}

// Bytes [begin, end) of one row of a column of rows to mark.
struct Mark {
  // SIZE_MAX matches no row index, so a default Mark marks nothing.
  size_t row = SIZE_MAX, begin = 0, end = 0;
};

// Row `r` of a column of rows, isolated: a label's direction never reorders the page around it.
void add_row(std::string& html, const std::vector<std::string>& rows, size_t r, const Mark& mark) {
  // Past the end of this side's rows an empty cell still fills the grid slot, so the two columns
  // stay paired row by row.
  if (r >= rows.size()) {
    html += "<div></div>";
    return;
  }
  // The row number is 1-based; the text sits in bdi so its direction is isolated from the number
  // and the page.
  add(html, "<div><span class=\"n\">", std::to_string(r + 1), "</span><bdi>");
  const std::string_view text = rows[r];
  if (mark.row == r) {
    // The row is cut into before, marked and after slices by byte offset, each passed through
    // add_reading on its own.
    add_reading(html, text.substr(0, mark.begin));
    html += "<mark>";
    add_reading(html, text.substr(mark.begin, mark.end - mark.begin));
    html += "</mark>";
    add_reading(html, text.substr(mark.end));
  } else {
    add_reading(html, text);
  }
  html += "</bdi></div>";
}

// The rows of both layouts side by side, the words that changed rows marked on both sides.
void rows_html(std::string& html, const ShownLabel& shown) {
  // Computes which bytes to highlight on each side from the kind of change at row `k`; with `k`
  // beyond either side's rows nothing is marked.
  const RowChange& change = shown.reason.change;
  const size_t k = change.row;
  Mark reference_mark, zoomed_mark;
  const auto& ref = shown.reference_rows;
  const auto& zoom = shown.zoomed_rows;
  if (k < ref.size() && k < zoom.size()) {
    if (change.kind == RowChange::Kind::WordsDown) {
      // The reference row is longer: its tail past the zoomed row's length is what moved down.
      const size_t moved = ref[k].size() - zoom[k].size();
      reference_mark = {k, zoom[k].size(), ref[k].size()};
      // The start of the next zoomed row is marked only where it equals that tail byte for byte.
      // For example, ref "alpha beta gamma" against zoom "alpha beta " gives moved 5, and "gamma
      // delta" gets bytes [0, 5) marked.
      if (k + 1 < zoom.size() && zoom[k + 1].compare(0, moved, ref[k], zoom[k].size()) == 0) {
        zoomed_mark = {k + 1, 0, moved};
      }
    } else if (change.kind == RowChange::Kind::WordsUp) {
      // The mirror case: the zoomed row took words up from the next reference row.
      const size_t moved = zoom[k].size() - ref[k].size();
      zoomed_mark = {k, ref[k].size(), zoom[k].size()};
      if (k + 1 < ref.size() && ref[k + 1].compare(0, moved, zoom[k], ref[k].size()) == 0) {
        reference_mark = {k + 1, 0, moved};
      }
    } else {
      // For any other kind of change the whole row `k` is marked on both sides.
      reference_mark = {k, 0, ref[k].size()};
      zoomed_mark = {k, 0, zoom[k].size()};
    }
  }
  html +=
      "<div class=\"rows\"><div class=\"head\">reference rows</div><div class=\"head\">zoomed "
      "rows</div>";
  // One reference cell, then one zoomed cell per row, filling the two-column grid row-major.
  for (size_t r = 0; r < std::max(ref.size(), zoom.size()); ++r) {
    add_row(html, ref, r, reference_mark);
    add_row(html, zoom, r, zoomed_mark);
  }
  html += "</div>";
}

// The sentence with the label's own words in it isolated and their controls shown.
void sentence_html(std::string& html, const ShownLabel& shown) {
  // Remembers where this sentence begins, so the search below never touches earlier parts of the
  // page.
  const size_t start = html.size();
  add_reading(html, shown.sentence);
  const std::string& moved = shown.reason.change.moved;
  if (moved.empty()) return;
  // add_reading turns the sentence's quote marks into &#39;, so the moved words are looked for in
  // that same escaped, quoted form.
  const std::string quoted = "&#39;" + reading_html(moved) + "&#39;";
  const std::string isolated = "&#39;<bdi>" + reading_html(moved) + "</bdi>&#39;";
  // Every quoted occurrence is wrapped in bdi; `at` moves past the inserted text, so a replacement
  // is never searched again.
  for (size_t at = start; (at = html.find(quoted, at)) != std::string::npos;) {
    html.replace(at, quoted.size(), isolated);
    at += isolated.size();
  }
}

// Row drift is measured in points of the zoomed layout; the experiment's table and the passes'
// show the same numbers, so both say so with this one unit (t1_zoom's own heading stays as it is).
constexpr std::string_view kDriftUnit = "pt";

// A pass's drift: the same numbers in every table, one unit.
Cell drift_max_cell(const PassStats& stats) { return {format_fixed(stats.drift_max, 3)}; }
// The mean gets one more decimal than the max, and both are in kDriftUnit.
Cell drift_mean_cell(const PassStats& stats) { return {format_fixed(stats.drift_mean(), 4)}; }

// One table per hinting mode of the measured variant, in t1_zoom's layout: a row per pass with
// zoom, pixel ratio, the re-wrap count out of `wrapped`, and the drift.
void experiment_table(std::string& html, const ModeSummary& mode, size_t wrapped) {
  const auto differ = [wrapped](const PassSummary& pass) {
    return heat(pass.stats.wraps_differ, wrapped,
                std::to_string(pass.stats.wraps_differ) + " / " + std::to_string(wrapped));
  };
  const std::string unit(kDriftUnit);
  const Table<PassSummary> table{
      "hinting " + std::string(to_string(mode.hinting)),
      {{"zoom", [](const PassSummary& p) { return Cell{format_zoom_percent(p.pass.zoom) + "%"}; }},
       {"dpr", [](const PassSummary& p) { return Cell{format_pixel_ratio(p.pass.pixel_ratio)}; }},
       {"wraps differ<br>(naive re-wrap)", differ},
       {"row drift max,<br>" + unit, [](const PassSummary& p) { return drift_max_cell(p.stats); }},
       {"row drift mean,<br>" + unit,
        [](const PassSummary& p) { return drift_mean_cell(p.stats); }}}};
  add_table(html, table, mode.passes);
}

// Spells out 0 to 10 ("no" for zero) for the lead sentence and uses digits above that.
std::string count_words(size_t n) {
  static constexpr const char* kWords[] = {"no",  "one",   "two",   "three", "four", "five",
                                           "six", "seven", "eight", "nine",  "ten"};
  return n < std::size(kWords) ? kWords[n] : std::to_string(n);
}

// Where every label of every pass is: labels.csv while a spreadsheet opens it.
std::string all_labels_link(const ExploreSummary& summary) {
  // Falls back to the SQLite results when labels.csv was not written.
  return link_to(summary.labels_csv ? kLabelsCsv : kResultsSqlite);
}

// The head, the title and what the run covered.
void page_start(std::string& html, const ExploreSummary& summary) {
  const size_t wrapped = summary.wrapped;
  // The pass count is taken from the first mode, and is 0 when there are no modes.
  const size_t passes = summary.modes.empty() ? 0 : summary.modes.front().passes.size();
  add(html,
      "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>t1_zoom_explore: which labels break when zoomed</title>\n<style>",
      kStyle,
      "</style>\n</head>\n<body>\n<main>\n<h1>Which labels break differently when zoomed, "
      "and why</h1>\n<p class=\"lead\">",
      std::to_string(summary.labels), " distinct labels ");
  // The corpus is named by the label file if one was given; otherwise by the scene, or as the
  // built-in labels when no scene is named either.
  if (!summary.label_file.empty()) {
    html += "from the label file <code><bdi>";
    add_reading(html, summary.label_file);
    html += "</bdi></code>";
  } else if (summary.scene.empty()) {
    html += "(the built-in labels alone)";
  } else {
    html += "from <code><bdi>";
    add_reading(html, summary.scene);
    html += "</bdi></code>";
  }
  add(html, ", ", std::to_string(wrapped),
      " of them wrapped, laid out at the reference scale (zoom 100 %, pixel ratio 1) and "
      "again in ",
      std::to_string(passes), " passes of zoom and pixel ratio, with ",
      count_words(kVariants.size()), " engine variants and font hinting off and on.</p>\n");
  if (summary.labels == 0) {
    html += "<p class=\"lead\">The label file holds no labels: there is nothing to measure.</p>\n";
  }
  if (!summary.labels_csv) {
    // The limit is the spreadsheet's row count less one for the header row.
    add(html, "<p class=\"lead\">labels.csv is not written: its ", group_digits(summary.csv_rows),
        " lines (one per label, variant, hinting mode and pass) are more than a spreadsheet's ",
        group_digits(kSpreadsheetRows - 1),
        " below its header. Every label and every label-pass that moved or overflowed is in ",
        link_to(kResultsSqlite),
        " (SQLite; its tables and example queries are in the tool's README).</p>\n");
  }
  if (!summary.missing.empty()) {
    const size_t n = summary.missing.size();
    add(html, "<p class=\"lead missing\">", group_digits(n),
        n == 1 ? " label holds" : " labels hold",
        " characters no font has: their numbers describe the missing-glyph box.</p>\n");
  }
  // First on the page: what the numbers below recommend.
  html += "<section id=\"recommendation\" class=\"recommendation\"><h2>Recommendation</h2><p>";
  // The recommendation is plain text, escaped, while the export recommendation below is appended
  // as ready HTML.
  add_escaped(html, recommendation_text(recommend(summary)));
  html += "</p>";
  // Where the web engines disagree with each other, an export cannot please them all.
  if (const std::optional<WebEngineAgreement>& web = summary.web_engines) {
    html += "<p id=\"web-engines\">";
    add_escaped(html, web_engine_sentence(*web, summary.peers_compared_with));
    // Links down to the peers' section, which exists only when there are peers.
    html += " <a href=\"#receiving\">On the receiving side</a></p>";
  }
  if (summary.exported) html += export_recommendation_html(*summary.exported);
  html += "</section>\n";
  html +=
      "<nav><a href=\"#experiment\">The experiment's tables</a><a href=\"#variants\">Engine "
      "variants</a>";
  if (!summary.peers.empty()) html += "<a href=\"#receiving\">On the receiving side</a>";
  // Nav links follow the order in which index_html writes the sections; the labels.csv link is
  // left out when that file was not written.
  add(html, "<a href=\"#passes\">Pass by pass</a>", summary.labels_csv ? link_to(kLabelsCsv) : "",
      link_to(kResultsSqlite), link_to(kSummaryJson), link_to(kExperimentMd), "</nav>\n");
}

// The experiment's own tables: the measured variant, as t1_zoom prints them.
void experiment_section(std::string& html, const ExploreSummary& summary) {
  // Only the measured variant's modes appear here, each as its own table inside the flex wrapper.
  add(html,
      "<h2 id=\"experiment\">The experiment's tables</h2>\n<p>The <b>measured</b> variant: "
      "how many wrapped labels break into different rows when re-wrapped at the pass's "
      "scale, and how far a row's width lies from its scaled reference width (each "
      "reference row laid out alone, in points of the zoomed layout). ",
      link_to(kExperimentMd),
      " holds them as t1_zoom prints them, its drift headed \"screen px\": the same numbers, "
      "each of t1_zoom's screen pixels a point here, as in the pass tables below.</p>\n<div "
      "class=\"tables\">");
  for (const ModeSummary& mode : summary.modes) {
    if (is_measured(*mode.variant)) experiment_table(html, mode, summary.wrapped);
  }
  html += "</div>\n";
}

// A line of the variants' table: a pass, or one of the two lines under the passes.
struct VariantLine {
  // Pass rows carry a pass index; AllPasses and TooWide are the summary lines below them, and
  // their `pass` is unused.
  enum class Kind : uint8_t { Pass, AllPasses, TooWide } kind = Kind::Pass;
  size_t pass = 0;
};

// Both strategies side by side for every variant, in one hinting mode.
void variant_table(std::string& html, const ExploreSummary& summary, Hinting hinting) {
  using Kind = VariantLine::Kind;
  const size_t wrapped = summary.wrapped;
  std::vector<const ModeSummary*> modes;
  for (const ModeSummary& mode : summary.modes) {
    if (mode.hinting == hinting) modes.push_back(&mode);
  }
  // A hinting mode with no modes writes no table at all.
  if (modes.empty()) return;
  // The pass lines and the sums both use the first mode's pass count.
  const size_t passes = modes.front()->passes.size();
  Table<VariantLine> table{
      "hinting " + std::string(to_string(hinting)) + " · of " + std::to_string(wrapped) +
          " wrapped labels",
      {{"pass",
        [&](const VariantLine& line) {
          // The name column labels the two summary lines; pass lines get the pass's own name.
          if (line.kind == Kind::AllPasses) return Cell{"all passes"};
          if (line.kind == Kind::TooWide) {
            return Cell{"too wide at the reference"};
          }
          return Cell{pass_name(modes.front()->passes[line.pass].pass)};
        },
        "pass"}},
      [](const VariantLine& line) { return line.kind == Kind::AllPasses ? "total" : ""; }};
  // Each variant's two counts of a pass, their sums over the passes, and the labels too wide at
  // 100 % once, under the reused breaks.
  const auto sum = [passes](const ModeSummary& mode, auto count) {
    int64_t total = 0;
    for (size_t p = 0; p < passes; ++p) total += count(mode.passes[p]);
    return total;
  };
  for (const ModeSummary* mode : modes) {
    const auto differ = [](const PassSummary& pass) { return int64_t{pass.stats.wraps_differ}; };
    const auto overflow = [](const PassSummary& pass) { return int64_t{pass.overflowing}; };
    // Lambdas copy the mode pointer and helpers; they outlive this loop iteration but not the
    // table, which is used before the function returns.
    table.columns.push_back(
        {"re-wrap<br>differs",
         [=](const VariantLine& line) {
           if (line.kind == Kind::Pass) {
             return count_cell(differ(mode->passes[line.pass]), wrapped);
           }
           // The re-wrap column has no too-wide figure, so that line shows an empty cell.
           return Cell{line.kind == Kind::AllPasses ? std::to_string(sum(*mode, differ)) : ""};
         },
         {},
         std::string(mode->variant->name)});
    table.columns.push_back(
        {"reused<br>overflow",
         [=](const VariantLine& line) {
           if (line.kind == Kind::Pass) {
             return count_cell(overflow(mode->passes[line.pass]), wrapped);
           }
           if (line.kind == Kind::AllPasses) return Cell{std::to_string(sum(*mode, overflow))};
           // The too-wide line shows the first pass's count, and 0 for a mode with no passes.
           return Cell{std::to_string(
               mode->passes.empty() ? 0 : mode->passes.front().too_wide_at_reference)};
         },
         {},
         std::string(mode->variant->name)});
  }
  // Rows in order: every pass, then the total, then the too-wide line.
  std::vector<VariantLine> lines;
  for (size_t p = 0; p < passes; ++p) lines.push_back({Kind::Pass, p});
  lines.push_back({Kind::AllPasses});
  lines.push_back({Kind::TooWide});
  add_table(html, table, lines);
}

// Which engine setting makes a naive re-wrap safe, and what reusing the breaks costs.
void variants_section(std::string& html, const ExploreSummary& summary) {
  html +=
      "<h2 id=\"variants\">Which engine setting makes a naive re-wrap safe?</h2>\n<p>Two "
      "export strategies per pass. <b>Naive re-wrap</b>: lay the label out again at the new "
      "scale; count the wrapped labels whose rows differ from the reference rows. <b>Reused "
      "breaks</b>: keep the reference rows and lay each out alone at the new scale; count "
      "the wrapped labels with a row wider than the scaled wrap width (to whole points) "
      "plus the variant's slack, leaving out rows that are too wide at 100 % already (a "
      "word wider than the wrap width: reusing the breaks did not cause those, and the last "
      "line counts their labels). A setting is safe for naive re-wrap where the first "
      "count is 0, and reusing breaks is safe where the second is.</p>\n"
      "<ul class=\"variants\">";
  for (const Variant& variant : kVariants) {
    add(html, "<li><b>", variant.name, "</b>: ", variant.change, "</li>");
  }
  html += "</ul>\n<div class=\"tables\">";
  // One table per hinting mode, laid out side by side by the tables flex wrapper.
  for (Hinting hinting : kHintingModes) variant_table(html, summary, hinting);
  html += "</div>\n";
}

// Rows are placed on each layout's own pixel grid: how far this label's rows sit from their
// scaled reference tops, which the strips (each on its own baseline) do not show.
void vertical_caption(std::string& html, double px) {
  // An exact zero gets its own sentence; any other value is printed to two decimals.
  if (px == 0.0) {
    html += "Every row's top lies exactly at its reference top × zoom.";
    return;
  }
  add(html, "Its rows' tops lie up to ", format_fixed(px, 2),
      " physical px from their reference tops × zoom (each layout places rows on its own "
      "pixel grid).");
}

// Two sets of rows side by side under their headings, each row isolated; from `first` on (the
// first row that differs) rows are marked.
void side_by_side(std::string& html, std::string_view left_head,
                  const std::vector<std::string>& left, std::string_view right_head,
                  const std::vector<std::string>& right, std::optional<size_t> first) {
  html += "<div class=\"rows\"><div class=\"head\">";
  add_escaped(html, left_head);
  html += "</div><div class=\"head\">";
  add_escaped(html, right_head);
  html += "</div>";
  const auto whole_row = [&](const std::vector<std::string>& rows) {
    // Marks the whole `first` row on each side where that side has it; with no `first` both marks
    // stay empty.
    return first && *first < rows.size() ? Mark{*first, 0, rows[*first].size()} : Mark{};
  };
  const Mark left_mark = whole_row(left), right_mark = whole_row(right);
  for (size_t r = 0; r < std::max(left.size(), right.size()); ++r) {
    add_row(html, left, r, left_mark);
    add_row(html, right, r, right_mark);
  }
  html += "</div>";
}

// Each peer's rows of this label at this pass, beside our zoomed rows, where they differ.
void peer_rows_html(std::string& html, const ExploreSummary& summary, const ShownLabel& shown,
                    const Pass& pass) {
  for (const PeerSummary& peer : summary.peers) {
    for (const PeerShownRows& peer_rows : peer.shown) {
      // Zoom and pixel ratio are compared exactly, so a peer's rows appear only for the very pass
      // values this pass carries.
      if (peer_rows.label != shown.label || peer_rows.pass.zoom != pass.zoom ||
          peer_rows.pass.pixel_ratio != pass.pixel_ratio) {
        continue;
      }
      const std::vector<std::string>& rows = peer_rows.rows;
      const std::optional<size_t> first = first_differing_row(shown.zoomed_rows, rows);
      // A peer whose rows equal ours at this pass adds nothing.
      if (first) {
        side_by_side(html, "zoomed rows", shown.zoomed_rows, peer.name + " rows", rows, first);
      }
    }
  }
}

// A picture shown pixel for pixel: it was enlarged when it was drawn, its captions included.
void add_picture(std::string& html, const std::string& name, int width, int height,
                 const std::string& alt) {
  html += "<img src=\"pictures/";
  // The file name and alt text are escaped because they go inside quoted attributes.
  add_escaped(html, name);
  add(html, "\" width=\"", std::to_string(width), "\" height=\"", std::to_string(height),
      "\" alt=\"");
  add_escaped(html, alt);
  html += "\">";
}

// One label whose break moved: the sentence, its numbers, its rows and its picture.
void label_html(std::string& html, const ShownLabel& shown, const Pass& pass,
                const ExploreSummary& summary, const std::vector<Label>& corpus) {
  // `shown.label` indexes the corpus directly, so it must be a valid corpus index.
  const Label& label = corpus[shown.label];
  html += "<div class=\"label\"><p class=\"sentence\">";
  sentence_html(html, shown);
  // Room and shortfall are multiplied by the pass's zoom into zoomed points: room 0.5 at zoom 1.25
  // prints 0.625 pt. A non-finite shortfall prints "none".
  add(html, "</p><p class=\"meta\">label ", std::to_string(shown.label), " · ",
      format_fixed(label.font_size, 1), " pt · wrap width ",
      label.wrap_width ? format_fixed(*label.wrap_width, 2) + " pt" : std::string("none"), " · at ",
      pass_name(pass), ": room ", format_fixed(shown.reason.margins.room * pass.zoom, 3),
      " pt · shortfall ",
      std::isfinite(shown.reason.margins.shortfall)
          ? format_fixed(shown.reason.margins.shortfall * pass.zoom, 3) + " pt"
          : std::string("none"),
      " · drift ", format_fixed(shown.reason.drift, 3), " pt</p>");
  // Labels with glyphs no font has get a warning, since their widths come from the missing-glyph
  // box.
  if (const MissingInLabel* missing = missing_in(summary, shown.label)) {
    add(html, "<p class=\"missing\">", std::to_string(missing->count),
        missing->count == 1 ? " character" : " characters", " of this label no font has (",
        missing_code_points(*missing), "): its numbers describe the missing-glyph box.</p>");
  }
  // The reference/zoomed rows come first, then any peer's differing rows for the same pass.
  rows_html(html, shown);
  peer_rows_html(html, summary, shown, pass);
  if (!shown.font_runs.empty()) {
    // Each run isolated like the rows: a right-to-left run never reorders the list around it.
    html += "<p class=\"meta\">fonts:";
    for (size_t i = 0; i < shown.font_runs.size(); ++i) {
      const FontRun& run = shown.font_runs[i];
      add(html, i ? " · " : " ", "<bdi>");
      add_reading(html, run.text);
      html += "</bdi> <code>";
      add_escaped(html, run.font);
      html += "</code>";
    }
    html += "</p>";
  }
  if (!shown.picture.empty()) {
    html += "<div class=\"pic\">";
    const std::string alt = "label " + std::to_string(shown.label) + " at " + pass_name(pass);
    // With no separate reading picture, the evidence picture alone is shown at its drawn size.
    if (shown.reading_picture.empty()) {
      add_picture(html, shown.picture, shown.picture_width, shown.picture_height, alt);
    } else {
      // Too few pixels to read: the evidence, and beside it the same rows drawn large, said so.
      html += "<div class=\"pics\"><figure>";
      add_picture(html, shown.picture, shown.picture_width, shown.picture_height, alt);
      add(html, "<figcaption>the pass's physical pixels, each shown ×",
          std::to_string(shown.picture_scale), "</figcaption></figure><figure>");
      add_picture(html, shown.reading_picture, shown.reading_width, shown.reading_height,
                  alt + ", rendered at " + std::to_string(shown.reading_scale) + "× for reading");
      add(html, "<figcaption>the same rows rendered at ", std::to_string(shown.reading_scale),
          "× for reading</figcaption></figure></div>");
    }
    html += "<p class=\"meta\">";
    // The vertical offset goes under the pictures because the strips, each on its own baseline, do
    // not show it.
    vertical_caption(html, shown.vertical_drift_px);
    html += "</p></div>";
  }
  html += "</div>\n";
}

// A variant and hinting mode: its passes' numbers, then each pass's moved labels.
void mode_section(std::string& html, const ModeSummary& mode, const ExploreSummary& summary,
                  const std::vector<Label>& corpus, std::string_view all_labels) {
  // Writes the mode's heading, a table with one row per pass index, and then, for each pass with
  // moved labels, a collapsible list of them.
  const size_t wrapped = summary.wrapped;
  html += "<h3 id=\"";
  add_mode_anchor(html, mode);
  html += "\">";
  add_mode_title(html, mode);
  html += "</h3>\n";
  const std::string unit(kDriftUnit);
  const auto at = [&mode](size_t p) -> const PassSummary& { return mode.passes[p]; };
  const Table<size_t> table{
      "",
      {{"pass",
        [&](size_t p) {
          std::string name = pass_name(at(p).pass);
          // Only passes with moved labels link, because only they get a details element with the
          // matching id below.
          if (!at(p).moved) return Cell{std::move(name)};
          std::string link = "<a href=\"#";
          add_anchor(link, mode, p);
          add(link, "\">", name, "</a>");
          return Cell{std::move(link)};
        },
        "pass"},
       {"wraps<br>differ",
        [&](size_t p) {
          return heat(at(p).stats.wraps_differ, wrapped,
                      std::to_string(at(p).stats.wraps_differ) + " / " + std::to_string(wrapped));
        }},
       {"drift max,<br>" + unit, [&](size_t p) { return drift_max_cell(at(p).stats); }},
       {"drift mean,<br>" + unit, [&](size_t p) { return drift_mean_cell(at(p).stats); }},
       {"reused breaks<br>overflowing",
        [&](size_t p) { return count_cell(at(p).overflowing, wrapped); }},
       {"largest<br>overflow, px",
        [&](size_t p) {
          // Passes with no overflowing labels leave this cell empty instead of printing a zero
          // size.
          return Cell{at(p).overflowing ? format_fixed(at(p).overflow_max_px, 2) : std::string()};
        }},
       {"too wide at<br>the reference",
        [&](size_t p) { return Cell{std::to_string(at(p).too_wide_at_reference)}; }},
       {"row tops off,<br>max px",
        [&](size_t p) { return Cell{format_fixed(at(p).vertical_drift_max_px, 2)}; }},
       {"row tops off,<br>mean px",
        [&](size_t p) { return Cell{format_fixed(at(p).vertical_drift_mean_px(), 2)}; }},
       {"row drift", [&](size_t p) {
          // The histogram is built in its own string because a Cell carries its HTML by value.
          std::string svg;
          histogram_svg(svg, at(p).drift_histogram);
          return Cell{std::move(svg)};
        }}}};
  // The table's rows are the pass indices 0 to n-1, which the cell lambdas resolve through `at`.
  std::vector<size_t> passes(mode.passes.size());
  for (size_t p = 0; p < passes.size(); ++p) passes[p] = p;
  add_table(html, table, passes);
  html += "\n";
  for (size_t p = 0; p < mode.passes.size(); ++p) {
    const PassSummary& pass = mode.passes[p];
    if (pass.moved == 0) continue;
    html += "<details id=\"";
    add_anchor(html, mode, p);
    html += "\"><summary>";
    add_mode_title(html, mode);
    add(html, " · ", pass_name(pass.pass), " <span>· ", std::to_string(pass.moved),
        pass.moved == 1 ? " label breaks" : " labels break", " differently</span></summary>\n");
    for (const ShownLabel& shown : pass.shown) label_html(html, shown, pass.pass, summary, corpus);
    // Only the first labels are shown; the rest are counted and pointed to the full data file.
    if (pass.moved > pass.shown.size()) {
      add(html, "<p class=\"muted\">", std::to_string(pass.moved - pass.shown.size()), " more in ",
          all_labels, ".</p>");
    }
    html += "</details>\n";
  }
}

void passes_section(std::string& html, const ExploreSummary& summary,
                    const std::vector<Label>& corpus) {
  html +=
      "<h2 id=\"passes\">Pass by pass</h2>\n<p>Per variant and hinting mode: the pass's "
      "numbers, a histogram of row drift (bars from 0 through doublings from 1/64 pt to "
      "above 2 pt, square-root heights; hover a bar for its count) and, below, the labels "
      "whose breaks moved, tightest margin first, with a picture: two strips on one x scale, "
      "the reference rows scaled by the zoom above the zoomed rows<span class=\"key\"><i "
      "style=\"background:#0072b2\"></i>reference<i style=\"background:#d55e00\"></i>zoomed"
      "<i style=\"background:#009e73\"></i>wrap limit</span>, drawn from the engine's own "
      "glyph images at the pass's physical pixels, enlarged until the text is at least 12 px "
      "high.</p>\n";
  html += "<nav>";
  for (const ModeSummary& mode : summary.modes) {
    html += "<a href=\"#";
    add_mode_anchor(html, mode);
    html += "\">";
    add_mode_title(html, mode);
    html += "</a>";
  }
  html += "</nav>\n";
  // The modes' sections are most of the page, and the page is written once every core is free:
  // the second half of them is written on another thread.
  const std::span<const ModeSummary> modes = summary.modes;
  // For 5 modes, half is 2: this thread writes modes 0 and 1 into `html`, and the other thread
  // writes modes 2 to 4 into `later`.
  const size_t half = modes.size() / 2;
  std::string later;
  {
    // Each thread appends only to its own string; the jthread joins when this block ends, before
    // `later` is read.
    std::jthread other([&] {
      later.reserve(html.capacity() / 2);
      for (const ModeSummary& mode : modes.subspan(half)) {
        mode_section(later, mode, summary, corpus, all_labels_link(summary));
      }
    });
    for (const ModeSummary& mode : modes.first(half)) {
      mode_section(html, mode, summary, corpus, all_labels_link(summary));
    }
  }
  // Appending after the join keeps the sections in mode order.
  html += later;
}

// A peer: its sentence, its tables, and the first labels whose rows at 100 % differ from
// measured's (the others are in peer_agreement.csv).
void peer_html(std::string& html, const PeerSummary& peer, const ExploreSummary& summary,
               const std::vector<Label>& corpus) {
  // The counts are out of the peer's own number of wrapped labels, which can differ from the
  // summary's.
  const size_t wrapped = peer.wrapped;
  // The peer's name is escaped both in the id and in the heading.
  html += "<h3 id=\"peer-";
  add_escaped(html, peer.name);
  html += "\">";
  add_escaped(html, peer.name);
  html += "</h3>\n<p class=\"recommendation\">";
  add_escaped(html, peer_sentence(peer, summary));
  html += "</p>\n<div class=\"tables\">";
  const std::string of = " · of " + std::to_string(wrapped) + " wrapped labels";
  const Table<PeerAgreement> agreements{
      "at 100 %, against our rows" + of,
      {{"ours",
        [](const PeerAgreement& a) {
          return Cell{std::string(a.variant->name) + " · hinting " +
                      std::string(to_string(a.hinting))};
        },
        "pass"},
       {"identical<br>rows",
        [wrapped](const PeerAgreement& a) {
          // The shade uses the labels that are not identical, so worse agreement is darker: with
          // 200 wrapped and 150 identical, part 50 gives shade 0.42 while the cell shows 150.
          return heat(static_cast<int64_t>(wrapped) - a.identical, wrapped,
                      std::to_string(a.identical));
        }},
       {"same row<br>count",
        [](const PeerAgreement& a) { return Cell{std::to_string(a.same_row_count)}; }},
       {"same first<br>row",
        [](const PeerAgreement& a) { return Cell{std::to_string(a.same_first_row)}; }}}};
  add_table(html, agreements, peer.agreement);
  const Table<PeerPass> passes{
      "pass by pass" + of,
      {{"pass", [](const PeerPass& p) { return Cell{pass_name(p.pass)}; }, "pass"},
       {"its re-wrap<br>differs",
        [wrapped](const PeerPass& p) { return count_cell(p.wraps_differ, wrapped); }},
       {"our rows<br>overflow",
        [wrapped](const PeerPass& p) { return count_cell(p.overflowing, wrapped); }},
       {"largest<br>overflow, px", [](const PeerPass& p) {
          return Cell{p.overflowing ? format_fixed(p.overflow_max_px, 2) : std::string()};
        }}}};
  add_table(html, passes, peer.passes);
  html += "</div>\n";
  // Where its rows and ours part at 100 %: measured with hinting Off, as laid out on its side.
  for (const PeerAgreement& agreement : peer.agreement) {
    // Differing rows are listed only against the measured variant with hinting Off.
    if (!is_measured(*agreement.variant) || agreement.hinting != Hinting::Off) continue;
    // Labels not identical at 100 %; the list below holds peer.differing, which can be fewer.
    const size_t differ = wrapped - static_cast<size_t>(agreement.identical);
    if (differ == 0) continue;
    html += "<details><summary>";
    add_escaped(html, peer.name);
    add(html, " and measured at 100 % <span>· ", std::to_string(differ),
        differ == 1 ? " label breaks" : " labels break", " differently</span></summary>\n");
    const size_t shown = peer.differing.size();
    for (const PeerDifference& difference : peer.differing) {
      const Label& label = corpus[difference.label];
      add(html, "<div class=\"label\"><p class=\"meta\">label ", std::to_string(difference.label),
          " · ", format_fixed(label.font_size, 1), " pt · wrap width ",
          format_fixed(*label.wrap_width, 2), " pt · first differing row ",
          std::to_string(difference.first_row + 1), "</p>");
      // The first differing row is marked on both sides; the printed number is 1-based.
      side_by_side(html, "measured rows", difference.ours, peer.name + " rows", difference.theirs,
                   difference.first_row);
      html += "</div>\n";
    }
    if (differ > shown) {
      add(html, "<p class=\"muted\">", std::to_string(differ - shown), " more in ",
          link_to(kPeerAgreementCsv), ".</p>");
    }
    html += "</details>\n";
  }
}

// Other engines that lay the exported text out again: whether our breaks hold there.
void receiving_section(std::string& html, const ExploreSummary& summary,
                       const std::vector<Label>& corpus) {
  // With no peers the section, like its nav link in page_start, is left out.
  if (summary.peers.empty()) return;
  html +=
      "<h2 id=\"receiving\">On the receiving side</h2>\n<p>Exported text is laid out again by "
      "another engine. Each peer below got our font (and no other) and every wrapped label in "
      "device pixels: font size × zoom × ratio in a box of wrap width × zoom × ratio (a web "
      "engine is given CSS pixels at its device pixel ratio: Chromium's and Firefox's any, "
      "WebKitGTK's whole ones only, the others skipped). Three "
      "measures: <b>its re-wrap differs</b>, the wrapped labels it breaks into other rows at "
      "the pass than at 100 % and ratio 1 (its own naive re-wrap); <b>at 100 %</b>, how many "
      "of its rows equal ours, per variant of ours; <b>our rows overflow</b>, each reference "
      "row of ours (measured, hinting Off, white space at its end trimmed) laid out by the peer "
      "without wrapping, the labels with a row wider than the scaled wrap width (by more than "
      "1/1024 px). Rows are compared without the white space at their ends. Every label of "
      "every pass: " +
      link_to(kPeersCsv) + ", and at 100 % " + link_to(kPeerAgreementCsv) + ".</p>\n";
  // One heading, sentence, tables and difference list per peer, in the summary's order.
  for (const PeerSummary& peer : summary.peers) peer_html(html, peer, summary, corpus);
}

}  // namespace

// Builds the whole page; the result is a complete HTML document ending in a newline.
std::string index_html(const ExploreSummary& summary, const std::vector<Label>& corpus) {
  // A shown label takes about 2 KiB of the page: reserved at once, the page is never copied as it
  // grows.
  size_t shown = 0;
  for (const ModeSummary& mode : summary.modes) {
    for (const PassSummary& pass : mode.passes) shown += pass.shown.size();
  }
  std::string html;
  // 64 KiB for the fixed parts plus 3 KiB per shown label, above the 2 KiB estimate: 100 shown
  // labels reserve 64 + 300 KiB.
  html.reserve((size_t{64} << 10) + shown * (size_t{3} << 10));
  page_start(html, summary);
  experiment_section(html, summary);
  variants_section(html, summary);
  receiving_section(html, summary, corpus);
  passes_section(html, summary, corpus);
  // The export section, when there is one, comes after all the pass sections and before the
  // footer.
  if (summary.exported) html += export_page_section(*summary.exported);
  add(html, "<p class=\"muted\">Written by t1_zoom_explore. Every number is in ",
      link_to(kSummaryJson), "; ",
      summary.labels_csv ? "every label of every pass in "
                         : "every label, and each label-pass that moved or overflowed, in ",
      all_labels_link(summary), ".</p>\n</main>\n</body>\n</html>\n");
  return html;
}

// Escapes text as a standalone string, reserving its input size, which escaping can only grow.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  add_escaped(out, text);
  return out;
}

// The standalone form of add_reading; sentence_html uses it to rebuild the escaped form it
// searches for.
std::string reading_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  add_reading(out, text);
  return out;
}

}  // namespace text_export_spike::explore
