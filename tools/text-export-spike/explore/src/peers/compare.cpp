#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "common.h"
#include "format.h"
#include "text_export_explore/output.h"
#include "text_export_explore/peers.h"
#include "text_export_spike/sweep.h"

namespace text_export_spike::explore {

bool same_row(std::string_view a, std::string_view b) {
  return trim_trailing_white_space(a) == trim_trailing_white_space(b);
}

std::optional<size_t> first_differing_row(const std::vector<std::string>& a,
                                          const std::vector<std::string>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t r = 0; r < common; ++r) {
    if (!same_row(a[r], b[r])) return r;
  }
  if (a.size() != b.size()) return common;
  return std::nullopt;
}

namespace {

const OurReference& measured_off(const std::vector<OurReference>& ours) {
  for (const OurReference& reference : ours) {
    if (is_measured(*reference.variant) && reference.hinting == Hinting::Off) return reference;
  }
  throw OutputError("the peers need the measured variant's rows with hinting Off");
}

// A line break a peer may leave out of its rows: where a paragraph ends is not a row's text.
bool is_paragraph_end(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string without_paragraph_ends(std::string_view text) {
  std::string out;
  detail::for_each_char(text, [&](char32_t c) {
    if (!is_paragraph_end(c)) tamsel::base::append_utf8(out, c);
  });
  return out;
}

// What a peer gave must be a layout of what it was given: rows that are the label's text cut in
// order, widths that are lengths. Anything else would turn into numbers the report states as
// facts, so it ends the run naming the peer and the label.
void check_layouts(std::string_view peer, const std::vector<PeerLayout>& layouts,
                   const PeerWork& work, float ratio, const std::vector<size_t>& labels,
                   const std::vector<size_t>& label_of_line) {
  const auto refuse = [&](size_t k, const std::string& what) {
    throw OutputError(std::string(peer) + ": " + what + " for label " + std::to_string(labels[k]) +
                      "; its numbers cannot be compared with ours");
  };
  if (layouts.size() != work.zooms.size()) {
    throw OutputError(std::string(peer) + ": gave layouts for " + std::to_string(layouts.size()) +
                      " zooms, not " + std::to_string(work.zooms.size()));
  }
  std::vector<std::string> texts;
  for (const Label& label : work.wrapped) {
    texts.push_back(without_paragraph_ends(detail::peer_text(label.text)));
  }
  for (size_t z = 0; z < layouts.size(); ++z) {
    const PeerLayout& layout = layouts[z];
    const std::string at = " at " + pass_name(Pass{work.zooms[z], ratio});
    if (layout.rows.size() != work.wrapped.size() || layout.widths_px.size() != work.lines.size()) {
      throw OutputError(std::string(peer) + ": gave layouts of too few or too many labels" + at);
    }
    for (size_t k = 0; k < layout.rows.size(); ++k) {
      std::string joined;
      for (const std::string& row : layout.rows[k]) joined += row;
      if (without_paragraph_ends(joined) != texts[k]) {
        refuse(k, "rows that are not the label's text cut in order" + at);
      }
    }
    for (size_t line = 0; line < layout.widths_px.size(); ++line) {
      const double width = layout.widths_px[line];
      if (!std::isfinite(width) || width < 0.0) {
        refuse(label_of_line[line], "a row width of " + format_fixed(width, 2) + " px" + at);
      }
    }
  }
}

// One call of the peer per ratio it takes (the others in `skipped`); the reference (100 % at
// ratio 1) rides along with ratio 1's passes, or is a call of its own when no pass has ratio 1.
struct Call {
  float ratio;
  std::vector<float> zooms;
  std::vector<PeerLayout> layouts;
};

std::vector<Call> plan_calls(const Peer& peer, const std::vector<float>& zooms,
                             const std::vector<float>& pixel_ratios,
                             std::vector<SkippedRatio>& skipped) {
  std::vector<Call> calls;
  bool reference_planned = false;
  for (float ratio : pixel_ratios) {
    if (std::optional<std::string> why = peer.refuses_pixel_ratio(ratio)) {
      skipped.push_back(SkippedRatio{ratio, std::move(*why)});
      continue;
    }
    Call& call = calls.emplace_back(Call{ratio, zooms, {}});
    if (ratio == 1.0f && !reference_planned) {
      if (std::find(zooms.begin(), zooms.end(), 1.0f) == zooms.end()) call.zooms.push_back(1.0f);
      reference_planned = true;
    }
  }
  if (!reference_planned) calls.insert(calls.begin(), Call{1.0f, {1.0f}, {}});
  return calls;
}

// One variant of ours against the peer's rows at 100 %, label by label.
PeerAgreement agreement_with(const OurReference& our,
                             const std::vector<std::vector<std::string>>& reference) {
  PeerAgreement agreement;
  static_cast<RunKey&>(agreement) = our;
  for (size_t k = 0; k < reference.size(); ++k) {
    const std::vector<std::string>& a = our.rows.at(k);
    const std::vector<std::string>& b = reference[k];
    const std::optional<size_t> differs = first_differing_row(a, b);
    agreement.first_difference.push_back(differs);
    agreement.identical += differs ? 0 : 1;
    agreement.same_row_count += a.size() == b.size() ? 1 : 0;
    agreement.same_first_row += !a.empty() && !b.empty() && same_row(a[0], b[0]) ? 1 : 0;
  }
  return agreement;
}

// The peer's pass at `pass`: its own re-wrap against its reference rows, and our rows (the lines
// `lines_of` each wrapped label) against the scaled wrap width.
PeerPass peer_pass(const PeerLayout& layout, const Pass& at, const PeerWork& work,
                   const std::vector<std::vector<size_t>>& lines_of,
                   const std::vector<std::vector<std::string>>& reference) {
  PeerPass pass;
  pass.pass = at;
  const double scale = static_cast<double>(at.zoom) * at.pixel_ratio;
  for (size_t k = 0; k < work.wrapped.size(); ++k) {
    PeerLabelPass& label = pass.labels.emplace_back();
    label.rows = layout.rows[k];
    label.differs = first_differing_row(label.rows, reference[k]).has_value();
    pass.wraps_differ += label.differs ? 1 : 0;
    const double limit = static_cast<double>(*work.wrapped[k].wrap_width) * scale;
    label.overflow_px = -std::numeric_limits<double>::infinity();
    for (size_t line : lines_of[k]) {
      label.overflow_px = std::max(label.overflow_px, layout.widths_px[line] - limit);
    }
    label.overflows = overflows_px(label.overflow_px);
    if (label.overflows) {
      ++pass.overflowing;
      if (label.overflow_px > pass.overflow_max_px) {
        pass.overflow_max_px = label.overflow_px;
        pass.overflow_max_label = k;
      }
    }
  }
  return pass;
}

}  // namespace

PeerSummary measure_peer(Peer& peer, const std::vector<Label>& corpus,
                         const std::vector<OurReference>& ours, const std::vector<float>& zooms,
                         const std::vector<float>& pixel_ratios,
                         const std::function<void(float)>& done) {
  PeerSummary summary;
  summary.name = std::string(peer.name());
  PeerWork work;
  for (size_t i = 0; i < corpus.size(); ++i) {
    if (corpus[i].wrap_width) {
      summary.labels.push_back(i);
      work.wrapped.push_back(corpus[i]);
    }
  }
  // Our rows as the peer measures them: each alone, the white space at its end trimmed.
  const OurReference& rows = measured_off(ours);
  std::vector<std::vector<size_t>> lines_of(work.wrapped.size());
  std::vector<size_t> label_of_line;
  for (size_t k = 0; k < work.wrapped.size(); ++k) {
    for (const std::string& row : rows.rows.at(k)) {
      lines_of[k].push_back(work.lines.size());
      label_of_line.push_back(k);
      work.lines.push_back(
          Label{std::string(trim_trailing_white_space(row)), {}, work.wrapped[k].font_size});
    }
  }

  std::vector<Call> calls = plan_calls(peer, zooms, pixel_ratios, summary.skipped);
  const PeerLayout* reference = nullptr;
  for (Call& call : calls) {
    work.zooms = call.zooms;
    call.layouts = peer.lay(work, call.ratio);
    check_layouts(peer.name(), call.layouts, work, call.ratio, summary.labels, label_of_line);
    if (done) done(call.ratio);
  }
  for (const Call& call : calls) {
    for (size_t z = 0; z < call.zooms.size() && !reference; ++z) {
      if (call.ratio == 1.0f && call.zooms[z] == 1.0f) reference = &call.layouts[z];
    }
  }
  summary.reference = reference->rows;

  for (const OurReference& our : ours) {
    summary.agreement.push_back(agreement_with(our, summary.reference));
  }
  for (const Call& call : calls) {
    if (std::find(pixel_ratios.begin(), pixel_ratios.end(), call.ratio) == pixel_ratios.end()) {
      continue;  // the reference's own call
    }
    for (size_t z = 0; z < zooms.size(); ++z) {
      summary.passes.push_back(peer_pass(call.layouts[z], Pass{zooms[z], call.ratio}, work,
                                         lines_of, summary.reference));
    }
  }
  return summary;
}

namespace {

bool is_web_engine(std::string_view name) {
  return name == "chromium" || name == "firefox" || name == "webkit";
}

}  // namespace

std::optional<WebEngineAgreement> web_engine_agreement(const std::vector<PeerSummary>& peers) {
  WebEngineAgreement out;
  for (const PeerSummary& peer : peers) {
    if (is_web_engine(peer.name)) out.engines.push_back(&peer);
  }
  if (out.engines.size() < 2) return std::nullopt;
  const PeerSummary& first = *out.engines[0];
  out.wrapped = static_cast<int32_t>(first.labels.size());
  for (size_t k = 0; k < first.labels.size(); ++k) {
    const bool alike = std::all_of(out.engines.begin() + 1, out.engines.end(), [&](auto* e) {
      return !first_differing_row(first.reference[k], e->reference.at(k)).has_value();
    });
    if (alike) {
      ++out.alike;
    } else {
      out.split.push_back(first.labels[k]);
    }
  }
  out.agreeing.assign(first.agreement.size(), 0);
  for (const PeerSummary* engine : out.engines) {
    for (size_t a = 0; a < engine->agreement.size() && a < out.agreeing.size(); ++a) {
      out.agreeing[a] += engine->agreement[a].identical;
    }
  }
  out.most_agreeing = static_cast<size_t>(
      std::max_element(out.agreeing.begin(), out.agreeing.end()) - out.agreeing.begin());
  return out;
}

}  // namespace text_export_spike::explore
