#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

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

// An overflow smaller than Pango's unit is no overflow: the limit is a product of floats.
constexpr double kOverflowTolerancePx = 1.0 / 1024;

const OurReference& measured_off(const std::vector<OurReference>& ours) {
  for (const OurReference& reference : ours) {
    if (is_measured(*reference.variant) && reference.hinting == Hinting::Off) return reference;
  }
  throw OutputError("the peers need the measured variant's rows with hinting Off");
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
  for (size_t k = 0; k < work.wrapped.size(); ++k) {
    for (const std::string& row : rows.rows.at(k)) {
      lines_of[k].push_back(work.lines.size());
      work.lines.push_back(
          Label{std::string(trim_trailing_white_space(row)), {}, work.wrapped[k].font_size});
    }
  }

  // One call per ratio; the reference (100 % at ratio 1) rides along with ratio 1's passes, or
  // is a call of its own when no pass has ratio 1.
  struct Call {
    float ratio;
    std::vector<float> zooms;
    std::vector<PeerLayout> layouts;
    bool reference_only = false;  // no pass of the run has ratio 1
  };
  std::vector<Call> calls;
  bool reference_planned = false;
  for (float ratio : pixel_ratios) {
    if (std::optional<std::string> why = peer.refuses_pixel_ratio(ratio)) {
      summary.skipped.push_back(SkippedRatio{ratio, std::move(*why)});
      continue;
    }
    Call& call = calls.emplace_back(Call{ratio, zooms, {}, false});
    if (ratio == 1.0f && !reference_planned) {
      if (std::find(zooms.begin(), zooms.end(), 1.0f) == zooms.end()) call.zooms.push_back(1.0f);
      reference_planned = true;
    }
  }
  if (!reference_planned) calls.insert(calls.begin(), Call{1.0f, {1.0f}, {}, true});
  const PeerLayout* reference = nullptr;
  for (Call& call : calls) {
    work.zooms = call.zooms;
    call.layouts = peer.lay(work, call.ratio);
    if (done) done(call.ratio);
  }
  for (const Call& call : calls) {
    for (size_t z = 0; z < call.zooms.size() && !reference; ++z) {
      if (call.ratio == 1.0f && call.zooms[z] == 1.0f) reference = &call.layouts[z];
    }
  }
  summary.reference = reference->rows;

  for (const OurReference& our : ours) {
    PeerAgreement& agreement = summary.agreement.emplace_back();
    agreement.variant = our.variant;
    agreement.hinting = our.hinting;
    for (size_t k = 0; k < work.wrapped.size(); ++k) {
      const std::vector<std::string>& a = our.rows.at(k);
      const std::vector<std::string>& b = summary.reference[k];
      const std::optional<size_t> differs = first_differing_row(a, b);
      agreement.first_difference.push_back(differs);
      agreement.identical += differs ? 0 : 1;
      agreement.same_row_count += a.size() == b.size() ? 1 : 0;
      agreement.same_first_row += !a.empty() && !b.empty() && same_row(a[0], b[0]) ? 1 : 0;
    }
  }

  for (const Call& call : calls) {
    if (call.reference_only) continue;
    for (size_t z = 0; z < zooms.size(); ++z) {
      const PeerLayout& layout = call.layouts[z];
      PeerPass& pass = summary.passes.emplace_back();
      pass.pass = Pass{zooms[z], call.ratio};
      const double scale = static_cast<double>(zooms[z]) * call.ratio;
      for (size_t k = 0; k < work.wrapped.size(); ++k) {
        PeerLabelPass& label = pass.labels.emplace_back();
        label.rows = layout.rows[k];
        label.differs = first_differing_row(label.rows, summary.reference[k]).has_value();
        pass.wraps_differ += label.differs ? 1 : 0;
        const double limit = static_cast<double>(*work.wrapped[k].wrap_width) * scale;
        label.overflow_px = -std::numeric_limits<double>::infinity();
        for (size_t line : lines_of[k]) {
          label.overflow_px = std::max(label.overflow_px, layout.widths_px[line] - limit);
        }
        label.overflows = label.overflow_px > kOverflowTolerancePx;
        if (label.overflows) {
          ++pass.overflowing;
          if (label.overflow_px > pass.overflow_max_px) {
            pass.overflow_max_px = label.overflow_px;
            pass.overflow_max_label = k;
          }
        }
      }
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
