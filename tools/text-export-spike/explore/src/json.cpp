/*
 * Builds the run's summary as JSON text by hand, one string appended to piece by piece, with
 * two-space indents and newlines laid in as it goes. json_string escapes every text value.
 * summary_json drives the rest: it asks recommend for the verdict once, writes the runs, and hands
 * the peer and web-engine sections to peers_json and web_engines_json and the export section to
 * export_json. Optional keys are written only when their data is there, and non-finite numbers
 * mostly come out as JSON null.
 */
#include "text_export_explore/json.h"

#include <cstdio>

#include "format.h"
#include "text_export_explore/explain.h"

namespace text_export_spike::explore {

using detail::for_each_char;
using detail::number;

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for_each_char(text, [&](char32_t c) {
    if (c == U'"' || c == U'\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    } else {
      tamsel::base::append_utf8(out, c);
    }
  });
  out += '"';
  return out;
}

namespace {

// Each peer: its passes (its own naive re-wrap and our rows laid out on its side) and its
// agreement with every variant of ours at the reference scale.
std::string peers_json(const ExploreSummary& summary) {
  std::string out = "[";
  for (size_t p = 0; p < summary.peers.size(); ++p) {
    const PeerSummary& peer = summary.peers[p];
    // A comma goes before every element but the first.
    out += p ? ",\n" : "\n";
    out += "    {\"name\": " + json_string(peer.name) +
           ", \"wrapped\": " + std::to_string(peer.wrapped) +
           ", \"text\": " + json_string(peer_sentence(peer, summary)) + ",\n     \"agreement\": [";
    for (size_t a = 0; a < peer.agreement.size(); ++a) {
      const PeerAgreement& agreement = peer.agreement[a];
      out += a ? ",\n" : "\n";
      out += "      {\"variant\": " + json_string(agreement.variant->name) +
             ", \"hinting\": " + json_string(to_string(agreement.hinting)) +
             ", \"identical\": " + std::to_string(agreement.identical) +
             ", \"same_row_count\": " + std::to_string(agreement.same_row_count) +
             ", \"same_first_row\": " + std::to_string(agreement.same_first_row) + "}";
    }
    out += "],\n     \"passes\": [";
    for (size_t i = 0; i < peer.passes.size(); ++i) {
      const PeerPass& pass = peer.passes[i];
      out += i ? ",\n" : "\n";
      // "null" stands for NaN and infinities, which JSON cannot write as numbers.
      out += "      {\"zoom\": " + number(pass.pass.zoom, "null") +
             ", \"pixel_ratio\": " + number(pass.pass.pixel_ratio, "null") +
             ", \"wraps_differ\": " + std::to_string(pass.wraps_differ) +
             ", \"overflowing_our_rows\": " + std::to_string(pass.overflowing) +
             ", \"overflow_max_px\": " + number(pass.overflow_max_px, "null") + "}";
    }
    out += "]";
    // The key appears only when some pass was skipped.
    if (!peer.skipped.empty()) {
      out += ",\n     \"skipped\": [";
      for (size_t i = 0; i < peer.skipped.size(); ++i) {
        out += std::string(i ? ", " : "") +
               "{\"pixel_ratio\": " + number(peer.skipped[i].pixel_ratio, "null") +
               ", \"why\": " + json_string(peer.skipped[i].why) + "}";
      }
      out += "]";
    }
    out += "}";
  }
  return out + "\n  ]";
}

// The web engines against each other at 100 %: with two of them or more.
std::string web_engines_json(const WebEngineAgreement& web, const ExploreSummary& summary) {
  std::string out = "{\"engines\": [";
  for (size_t e = 0; e < web.engines.size(); ++e) {
    out += (e ? ", " : "") + json_string(web.engines[e]);
  }
  out += "], \"wrapped\": " + std::to_string(web.wrapped) +
         ", \"alike\": " + std::to_string(web.alike) + ", \"split_labels\": [";
  for (size_t i = 0; i < web.split.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(web.split[i]);
  }
  out += "],\n    \"agreeing\": [";
  // Bounded by both lists, so counts without a matching variant of ours are left out.
  for (size_t a = 0; a < web.agreeing.size() && a < summary.peers_compared_with.size(); ++a) {
    const RunKey& ours = summary.peers_compared_with[a];
    out += (a ? ",\n" : "\n");
    out += "      {\"variant\": " + json_string(ours.variant->name) +
           ", \"hinting\": " + json_string(to_string(ours.hinting)) +
           ", \"identical_label_engine_pairs\": " + std::to_string(web.agreeing[a]) + "}";
  }
  out += "],\n    \"text\": " + json_string(web_engine_sentence(web, summary.peers_compared_with)) +
         "}";
  return out;
}

}  // namespace

std::string summary_json(const ExploreSummary& summary) {
  // With no variant recommended, both variant and engine_options are null.
  const Recommendation r = recommend(summary);
  std::string out = "{\n  \"recommendation\": {\"variant\": ";
  out += r.variant ? json_string(r.variant->name) : "null";
  out += ", \"engine_options\": ";
  if (r.variant) {
    out += "{";
    for (const EngineOption& option : kEngineOptions) {
      // The first option is known by its address; each value is a member of the variant's
      // settings, read through a member pointer.
      out += std::string(&option == kEngineOptions.data() ? "" : ", ") + json_string(option.name) +
             ": " + (r.variant->settings.*option.value ? "true" : "false");
    }
    out += "}";
  } else {
    out += "null";
  }
  out += ", \"ties\": [";
  for (size_t i = 0; i < r.ties.size(); ++i) {
    out += std::string(i ? ", " : "") + json_string(r.ties[i]->name);
  }
  out += "], \"decided_by\": ";
  out += r.decided == Recommendation::Decided::Alone             ? "\"counts\""
         : r.decided == Recommendation::Decided::ByReceivingSide ? "\"receiving_side\""
                                                                 : "\"table_order\"";
  // The peer counts appear only when the recommendation was weighed against peers.
  if (!r.peers.empty()) {
    out += ", \"peer_identical_rows\": " + std::to_string(r.agreement) +
           ", \"ties_peer_identical_rows\": [";
    for (size_t i = 0; i < r.tie_agreement.size(); ++i) {
      out += std::string(i ? ", " : "") + std::to_string(r.tie_agreement[i]);
    }
    out += "], \"peer_wrapped_labels\": " + std::to_string(r.agreement_of);
  }
  out += ", \"overflow_threshold_px\": " + number(kOverflowThresholdPx, "null") +
         ", \"rule\": " + json_string(recommendation_rule());
  out += ", \"moved_breaks\": " + std::to_string(r.moved) +
         ", \"reused_breaks_overflowing\": " + std::to_string(r.overflowing) +
         ", \"wrapped_label_passes\": " + std::to_string(r.label_passes) +
         ", \"measured_moved_breaks\": " + std::to_string(r.measured_moved) +
         ", \"measured_reused_breaks_overflowing\": " + std::to_string(r.measured_overflowing) +
         ", \"measured_overflow_max_px\": " + number(r.measured_overflow_max_px, "null") +
         ", \"text\": " + json_string(recommendation_text(r)) + "},\n  \"scene\": ";
  // An empty scene is written as null.
  out += summary.scene.empty() ? "null" : json_string(summary.scene);
  if (!summary.label_file.empty()) out += ",\n  \"label_file\": " + json_string(summary.label_file);
  // Only said when it was not written: the report of a scene that fits keeps its shape.
  if (!summary.labels_csv) {
    out += ",\n  \"labels_csv\": false, \"labels_csv_rows\": " + std::to_string(summary.csv_rows);
  }
  out += ",\n  \"labels\": " + std::to_string(summary.labels);
  out += ",\n  \"wrapped\": " + std::to_string(summary.wrapped);
  // Labels whose numbers describe the missing-glyph box: only said when there are any.
  if (!summary.missing.empty()) {
    out += ",\n  \"missing_characters\": [";
    for (size_t i = 0; i < summary.missing.size(); ++i) {
      const MissingInLabel& m = summary.missing[i];
      out += i ? ",\n" : "\n";
      out += "    {\"label\": " + std::to_string(m.label) +
             ", \"characters\": " + std::to_string(m.count) +
             ", \"first\": " + json_string(missing_code_points(m)) + "}";
    }
    out += "\n  ]";
  }
  out += ",\n  \"runs\": [";
  // One entry per variant and hinting pair, each with all its passes.
  for (size_t m = 0; m < summary.modes.size(); ++m) {
    const ModeSummary& mode = summary.modes[m];
    out += m ? ",\n" : "\n";
    out += "    {\"variant\": " + json_string(mode.variant->name) +
           ", \"hinting\": " + json_string(to_string(mode.hinting)) + ", \"passes\": [";
    for (size_t p = 0; p < mode.passes.size(); ++p) {
      const PassSummary& pass = mode.passes[p];
      out += p ? ",\n" : "\n";
      out += "      {\"zoom\": " + number(pass.pass.zoom, "null") +
             ", \"pixel_ratio\": " + number(pass.pass.pixel_ratio, "null") +
             ", \"wraps_differ\": " + std::to_string(pass.stats.wraps_differ) +
             ", \"drift_max\": " + number(pass.stats.drift_max, "null") +
             ", \"drift_mean\": " + number(pass.stats.drift_mean(), "null") +
             ", \"overflowing_reused_breaks\": " + std::to_string(pass.overflowing) +
             ", \"overflow_max_px\": " + number(pass.overflow_max_px, "null") +
             ", \"too_wide_at_reference\": " + std::to_string(pass.too_wide_at_reference) +
             ", \"vertical_drift_max_px\": " + number(pass.vertical_drift_max_px, "null") +
             ", \"vertical_drift_mean_px\": " + number(pass.vertical_drift_mean_px(), "null") +
             ", \"drift_histogram\": [";
      // The histogram's counts, comma-separated in bin order.
      for (size_t b = 0; b < pass.drift_histogram.size(); ++b) {
        if (b) out += ", ";
        out += std::to_string(pass.drift_histogram[b]);
      }
      out += "]}";
    }
    out += "\n    ]}";
  }
  out += "\n  ],\n  \"drift_bin_tops_pt\": [";
  // The bins' upper bounds, written without a null fallback.
  for (size_t b = 0; b < kDriftBinTops.size(); ++b) {
    if (b) out += ", ";
    out += number(kDriftBinTops[b]);
  }
  out += "]";
  // Only runs with --peers have the key: a default run's summary stays as it was.
  if (!summary.peers.empty()) out += ",\n  \"peers\": " + peers_json(summary);
  // Present only when the summary holds a web-engine comparison.
  if (const std::optional<WebEngineAgreement>& web = summary.web_engines) {
    out += ",\n  \"web_engines\": " + web_engines_json(*web, summary);
  }
  // The export section is written only when an export was made.
  if (summary.exported) out += ",\n  \"export\": " + export_json(*summary.exported);
  out += "\n}\n";
  return out;
}

}  // namespace text_export_spike::explore
