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

const OurReference& measured_off(const std::vector<OurReference>& ours) {
  for (const OurReference& reference : ours) {
    if (is_measured(*reference.variant) && reference.hinting == Hinting::Off) return reference;
  }
  throw OutputError("the peers need the measured variant's rows with hinting Off");
}

// One call of the peer per ratio; the reference (100 % at ratio 1) rides along with ratio 1's
// passes, or is a call of its own when no pass has ratio 1.
struct Call {
  float ratio;
  std::vector<float> zooms;
  std::vector<PeerLayout> layouts;
};

std::vector<Call> plan_calls(const std::vector<float>& zooms,
                             const std::vector<float>& pixel_ratios) {
  std::vector<Call> calls;
  bool reference_planned = false;
  for (float ratio : pixel_ratios) {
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
  for (size_t k = 0; k < work.wrapped.size(); ++k) {
    for (const std::string& row : rows.rows.at(k)) {
      lines_of[k].push_back(work.lines.size());
      work.lines.push_back(
          Label{std::string(trim_trailing_white_space(row)), {}, work.wrapped[k].font_size});
    }
  }

  std::vector<Call> calls = plan_calls(zooms, pixel_ratios);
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

}  // namespace text_export_spike::explore
