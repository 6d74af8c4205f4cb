// The export's measures as the report shows them: the strategy × receiver table, the
// recommendation computed from it, export.csv, summary.json's "export" and the page's section.
#include <algorithm>
#include <map>
#include <tuple>

#include "format.h"
#include "text_export_explore/csv.h"
#include "text_export_explore/export.h"
#include "text_export_explore/json.h"
#include "text_export_explore/page.h"
#include "text_export_explore/report_files.h"

namespace text_export_spike::explore {
namespace {

using detail::fixed;
using detail::number;

// Turns the export measures into what the report shows. export_verdicts folds the per-pass
// measures into one row per strategy and receiver pair. recommend_export ranks the strategies on
// those rows and writes the recommendation sentence. export_csv, export_json,
// export_recommendation_html and export_page_section then render these as export.csv,
// summary.json's "export" object, and the page's paragraph and section. The verdicts are rebuilt
// on each call from the same summary. Labels holding characters no font has stay in the CSV but
// add nothing to the drift and ink figures.
std::string quoted(size_t strategy) {
  std::string out = "`";
  return out.append(kExportStrategies[strategy].name).append("`");
}

// "librsvg", "librsvg and chromium".
std::string and_list(const std::vector<std::string>& names) {
  // Joins names with commas, and with " and " before the last one: {a, b, c} gives "a, b and c", a
  // single name gives itself, and no names give an empty string.
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += i + 1 == names.size() ? " and " : ", ";
    out += names[i];
  }
  return out;
}

}  // namespace

// Yields one verdict per strategy and receiver pair with at least one measure, in
// summary.strategies order and then summary.receivers order. A pair that no pass measured gets no
// verdict, for instance a receiver that refused every pixel ratio. Counts are summed over the
// pair's passes, and the maximum drift is taken over them.
std::vector<ExportVerdict> export_verdicts(const ExportSummary& summary) {
  std::vector<ExportVerdict> verdicts;
  for (const size_t strategy : summary.strategies) {
    for (const std::string& receiver : summary.receivers) {
      ExportVerdict v{strategy, receiver};
      double drift_sum = 0.0, ink_sum = 0.0, bytes_sum = 0.0;
      int64_t drift_rows = 0, passes = 0;
      bool seen = false;
      for (const ExportMeasure& m : summary.measures) {
        if (m.strategy != strategy || m.receiver != receiver) continue;
        // The first measure sets selectability. Any later pass that disagrees makes it Partly, and
        // Partly then stays, since only Partly itself equals it.
        v.selectable = !seen || v.selectable == m.selectable ? m.selectable : Selectable::Partly;
        seen = true;
        v.rows_differ += m.rows_differ;
        v.overflowing += m.overflowing;
        v.drift_max_px = std::max(v.drift_max_px, m.drift_max_px);
        for (const ExportLabelResult& r : m.per_label) {
          // Labels with missing glyphs carry no font's text, so they add nothing to the drift or
          // ink sums. The measure's pictured count already leaves them out.
          if (r.missing) continue;
          drift_sum += r.drift_sum_px;
          drift_rows += r.drift_rows;
          ink_sum += r.ink_off;
        }
        v.pictured += m.pictured;
        bytes_sum += m.bytes_per_label;
        ++passes;
      }
      if (!seen) continue;
      // The mean is taken over rows, not over passes. A pass with 30 measured rows at 0.2 px and
      // one with 10 at 0.6 px give (6 + 6) / 40 = 0.3 px, not the 0.4 px that averaging the two
      // pass means would give.
      v.drift_mean_px = drift_rows ? drift_sum / static_cast<double>(drift_rows) : 0.0;
      v.ink_off = v.pictured ? ink_sum / static_cast<double>(v.pictured) : 0.0;
      // Each measure's bytes_per_label is already a per-label average, so this averages those
      // values over the passes, unweighted.
      v.bytes_per_label = passes ? bytes_sum / static_cast<double>(passes) : 0.0;
      verdicts.push_back(std::move(v));
    }
  }
  return verdicts;
}

// Returns nothing when there are no verdicts, or when no strategy keeps every break in every
// receiver that measured it. Each strategy is judged by its worst receiver: the largest maximum
// drift, largest mean drift and largest byte cost over its verdicts.
std::optional<ExportRecommendation> recommend_export(const ExportSummary& summary) {
  const std::vector<ExportVerdict> verdicts = export_verdicts(summary);
  if (verdicts.empty()) return std::nullopt;
  // Per strategy, over every receiver that measured it.
  struct Over {
    bool keeps = true;
    double drift_max = 0.0, drift_mean = 0.0, bytes = 0.0;
    Selectable selectable = Selectable::Yes;
    std::vector<const ExportVerdict*> verdicts;
  };
  std::map<size_t, Over> over;
  for (const ExportVerdict& v : verdicts) {
    Over& o = over[v.strategy];
    // A single receiver with any label-pass whose rows differ rules the strategy out.
    o.keeps &= v.rows_differ == 0;
    o.drift_max = std::max(o.drift_max, v.drift_max_px);
    o.drift_mean = std::max(o.drift_mean, v.drift_mean_px);
    o.bytes = std::max(o.bytes, v.bytes_per_label);
    o.selectable =
        o.verdicts.empty() || o.selectable == v.selectable ? v.selectable : Selectable::Partly;
    o.verdicts.push_back(&v);
  }
  std::optional<size_t> best;
  // Candidates are compared on (drift_max, drift_mean, bytes) in that order, and the strict
  // comparison keeps the earlier strategy on a full tie. For example, A at (0.5, 0.2, 900) and B
  // at (0.5, 0.1, 1200) pick B, because equal maximum drift sends the choice to the mean before
  // bytes count.
  for (const size_t s : summary.strategies) {
    const auto it = over.find(s);
    if (it == over.end() || !it->second.keeps) continue;
    const Over& o = it->second;
    if (!best) {
      best = s;
      continue;
    }
    const Over& b = over[*best];
    if (std::tie(o.drift_max, o.drift_mean, o.bytes) <
        std::tie(b.drift_max, b.drift_mean, b.bytes)) {
      best = s;
    }
  }
  if (!best) return std::nullopt;
  const Over& chosen = over[*best];
  ExportRecommendation rec{*best, chosen.drift_max, chosen.bytes, chosen.selectable, {}};
  // The sentence names every receiver of the run. It then gains one clause for each other strategy
  // with verdicts, saying why that strategy lost.
  rec.sentence =
      "Export with " + quoted(*best) + ": it keeps every break in " + and_list(summary.receivers) +
      ", its rows within " + fixed(chosen.drift_max, 2) + " px of ours (mean " +
      fixed(chosen.drift_mean, 2) + " px); it costs " + fixed(chosen.bytes, 0) +
      " bytes per label and its text is selectable: " + std::string(to_string(chosen.selectable)) +
      ".";
  for (const size_t s : summary.strategies) {
    if (s == *best || !over.count(s)) continue;
    const Over& o = over[s];
    std::string why;
    for (const ExportVerdict* v : o.verdicts) {
      // A strategy that lost by breaking rows gets one part per receiver where it did, with the
      // count of label-passes, joined by semicolons.
      if (v->rows_differ > 0) {
        why += std::string(why.empty() ? "" : "; ") + "breaks " + std::to_string(v->rows_differ) +
               " label-passes otherwise in " + v->receiver;
      }
    }
    if (why.empty()) {
      // It keeps every break: it loses on drift, or on cost at equal drift.
      const ExportVerdict* worst = *std::max_element(
          o.verdicts.begin(), o.verdicts.end(), [](const ExportVerdict* a, const ExportVerdict* b) {
            return a->drift_max_px < b->drift_max_px;
          });
      // When its worst drift is no larger than the chosen strategy's, the loss came from mean
      // drift or bytes, and the clause gives its byte cost instead.
      why = o.drift_max > chosen.drift_max
                ? "keeps every break, but rows drift up to " + fixed(o.drift_max, 2) + " px in " +
                      worst->receiver
                : "keeps every break as closely, at " + fixed(o.bytes, 0) + " bytes per label";
    }
    rec.sentence.append(" ").append(quoted(s)).append(" ").append(why).append(".");
  }
  return rec;
}

std::string export_csv(const ExportSummary& summary, std::span<const Label> corpus) {
  std::string out =
      "strategy,receiver,zoom,pixel_ratio,label,text,rows_differ,overflows,drift_max_px,"
      "drift_mean_px,ink_off,missing_glyphs\n";
  for (const ExportMeasure& m : summary.measures) {
    const std::string prefix = std::string(kExportStrategies[m.strategy].name) + "," +
                               csv_field(m.receiver) + "," + number(m.pass.zoom) + "," +
                               number(m.pass.pixel_ratio) + ",";
    for (const ExportLabelResult& r : m.per_label) {
      // A label's mean drift is its row sum over its measured rows, or 0 when none was measured.
      // ink_off is left blank when the receiver gave no picture, so a missing value is not
      // mistaken for 0.
      out += prefix + std::to_string(r.label) + "," + csv_field(corpus[r.label].text) + "," +
             (r.rows_differ ? "1" : "0") + "," + (r.overflows ? "1" : "0") + "," +
             fixed(r.drift_max_px, 3) + "," +
             fixed(r.drift_rows ? r.drift_sum_px / r.drift_rows : 0.0, 3) + "," +
             (r.pictured ? fixed(r.ink_off, 4) : std::string()) + "," + (r.missing ? "1" : "0") +
             "\n";
    }
  }
  return out;
}

// Its members are indented four spaces and its closing brace two, to sit as a value one level
// inside summary.json.
std::string export_json(const ExportSummary& summary) {
  std::string out = "{\n    \"strategies\": [";
  for (size_t i = 0; i < summary.strategies.size(); ++i) {
    const ExportStrategy& s = kExportStrategies[summary.strategies[i]];
    out += std::string(i ? ", " : "") + "{\"name\": " + json_string(s.name) +
           ", \"writes\": " + json_string(s.writes) +
           ", \"selectable\": " + json_string(to_string(s.selectable)) +
           ", \"svg_bytes\": " + std::to_string(summary.svg_bytes[i]) +
           ", \"html_bytes\": " + std::to_string(summary.html_bytes[i]) + "}";
  }
  out += "],\n    \"receivers\": [";
  for (size_t i = 0; i < summary.receivers.size(); ++i) {
    out += std::string(i ? ", " : "") + json_string(summary.receivers[i]);
  }
  out += "],\n    \"skipped\": [";
  for (size_t i = 0; i < summary.skipped.size(); ++i) {
    out += std::string(i ? ", " : "") + json_string(summary.skipped[i]);
  }
  out += "],\n    \"passes\": [";
  for (size_t i = 0; i < summary.measures.size(); ++i) {
    const ExportMeasure& m = summary.measures[i];
    out += std::string(i ? "," : "") +
           "\n      {\"strategy\": " + json_string(kExportStrategies[m.strategy].name) +
           ", \"receiver\": " + json_string(m.receiver) + ", \"zoom\": " + number(m.pass.zoom) +
           ", \"pixel_ratio\": " + number(m.pass.pixel_ratio) +
           ", \"labels\": " + std::to_string(m.labels) +
           ", \"missing_glyphs\": " + std::to_string(m.missing) +
           ", \"rows_differ\": " + std::to_string(m.rows_differ) +
           ", \"overflowing\": " + std::to_string(m.overflowing) +
           ", \"drift_max_px\": " + number(m.drift_max_px) +
           ", \"drift_mean_px\": " + number(m.drift_mean_px) +
           ", \"ink_off\": " + (m.pictured ? number(m.ink_off) : std::string("null")) +
           ", \"selectable\": " + json_string(to_string(m.selectable)) +
           ", \"bytes_per_label\": " + number(m.bytes_per_label) + "}";
  }
  out += "\n    ]";
  // The key is left out entirely when no strategy qualifies.
  if (const std::optional<ExportRecommendation> rec = recommend_export(summary)) {
    out += ",\n    \"recommendation\": {\"strategy\": " +
           json_string(kExportStrategies[rec->strategy].name) +
           ", \"drift_max_px\": " + number(rec->drift_max_px) +
           ", \"bytes_per_label\": " + number(rec->bytes_per_label) +
           ", \"selectable\": " + json_string(to_string(rec->selectable)) +
           ", \"sentence\": " + json_string(rec->sentence) + "}";
  }
  return out + "\n  }";
}

// Without a recommendation, the text separates an empty receiver list from every other case.
std::string export_recommendation_html(const ExportSummary& summary) {
  const std::optional<ExportRecommendation> rec = recommend_export(summary);
  return "<p id=\"export-recommendation\"><b>Export.</b> " +
         html_escape(rec                         ? rec->sentence
                     : summary.receivers.empty() ? "No receiver could render the files."
                                                 : "No strategy keeps every break in every "
                                                   "receiver measured.") +
         " <a href=\"#export\">Export, verified where it lands</a></p>";
}

// The prose defines each column of the table that follows. The skipped receivers come next, then
// one row per verdict, then the side-by-side pictures if any were saved.
std::string export_page_section(const ExportSummary& summary) {
  std::string html =
      "<section id=\"export\"><h2>Export, verified where it lands</h2>\n<p>Each strategy wrote "
      "every label of every pass into SVG and HTML files (" +
      link_to(kExportDir) +
      "); each receiver rendered them at the pass's pixel ratio. A label's <b>rows differ</b> "
      "when, in the receiver's picture, a row of ours has no ink, ink lies below our last row, or "
      "a row's ink starts or ends more than half an em from ours, and, where the receiver says "
      "where our rows landed (the web engines), when it broke the label into another number of "
      "lines or one of our rows into several; <b>drift</b> is the difference of a row's width "
      "from ours (device px): the row's box where the receiver gives one, else its ink; a label "
      "<b>overflows</b> when a row's box or its ink reaches more than a pixel beyond its box "
      "where ours does not; <b>ink off</b> is the share of inked pixels whose alpha differs from "
      "our own picture's by more than 1/16, after aligning the two by whole pixels, and <i>no "
      "picture</i> where the receiver renders none. Labels holding characters no font has are left "
      "out of "
      "the table (their boxes are no font's text). Every label: " +
      link_to(kExportCsv) + ".</p>\n";
  for (const std::string& skipped : summary.skipped) {
    html += "<p class=\"muted\">Skipped: " + html_escape(skipped) + "</p>\n";
  }
  html +=
      "<table><thead><tr><th>strategy</th><th>receiver</th><th>label-passes whose rows "
      "differ</th><th>drift max px</th><th>drift mean px</th><th>overflowing</th><th>ink "
      "off</th><th>selectable</th><th>bytes per label</th></tr></thead><tbody>\n";
  for (const ExportVerdict& v : export_verdicts(summary)) {
    html += "<tr><td>" + html_escape(kExportStrategies[v.strategy].name) + "</td><td>" +
            html_escape(v.receiver) + "</td><td>" + std::to_string(v.rows_differ) + "</td><td>" +
            fixed(v.drift_max_px, 2) + "</td><td>" + fixed(v.drift_mean_px, 2) + "</td><td>" +
            std::to_string(v.overflowing) + "</td><td>" +
            (v.pictured ? fixed(v.ink_off * 100.0, 1) + " %" : std::string("no picture")) +
            "</td><td>" + std::string(to_string(v.selectable)) + "</td><td>" +
            fixed(v.bytes_per_label, 0) + "</td></tr>\n";
  }
  html += "</tbody></table>\n";
  if (!summary.pictures.empty()) {
    // Every saved picture comes from the one pass run_export chose, so the first picture's pass
    // names the heading for all of them.
    html += "<h3>Side by side at " + html_escape(pass_name(summary.pictures.front().pass)) +
            ": ours, then each receiver's</h3>\n";
    for (const ExportPicture& p : summary.pictures) {
      html += "<figure class=\"export\"><figcaption>" +
              html_escape(kExportStrategies[p.strategy].name) + " · label " +
              std::to_string(p.label) + " · " + html_escape(p.receiver) +
              (p.format == ExportFormat::Svg ? " (SVG)" : " (HTML)") + "</figcaption><img src=\"" +
              html_escape(p.ours) + "\" alt=\"ours\"> <img src=\"" + html_escape(p.theirs) +
              "\" alt=\"" + html_escape(p.receiver) + "\"></figure>\n";
    }
  }
  return html + "</section>\n";
}

}  // namespace text_export_spike::explore
