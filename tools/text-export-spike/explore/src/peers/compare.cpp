#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <tuple>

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

const RunKey& measured_off(const std::vector<RunKey>& ours) {
  for (const RunKey& key : ours) {
    if (is_measured(*key.variant) && key.hinting == Hinting::Off) return key;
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
  bool passes;  // false: the reference's own call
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
    Call& call = calls.emplace_back(Call{ratio, zooms, true});
    if (ratio == 1.0f && !reference_planned) {
      if (std::find(zooms.begin(), zooms.end(), 1.0f) == zooms.end()) call.zooms.push_back(1.0f);
      reference_planned = true;
    }
  }
  if (!reference_planned) calls.insert(calls.begin(), Call{1.0f, {1.0f}, false});
  return calls;
}

// A chunk of wrapped labels as every peer is given it: our rows (measured, hinting Off) are the
// lines, each alone, the white space at its end trimmed.
struct Chunk {
  std::vector<size_t> labels;  // corpus indices
  std::vector<std::vector<std::string>> our_rows;
  PeerWork work;
  std::vector<std::vector<size_t>> lines_of;
  std::vector<size_t> label_of_line;
};

Chunk chunk_of(const PeerRun& run, const RunKey& measured, size_t& next) {
  Chunk chunk;
  for (; next < run.corpus.size() && chunk.labels.size() < std::max<size_t>(run.chunk_labels, 1);
       ++next) {
    const Label& label = run.corpus[next];
    if (!label.wrap_width) continue;
    const size_t k = chunk.labels.size();
    chunk.labels.push_back(next);
    chunk.work.wrapped.push_back(label);
    std::vector<size_t>& lines = chunk.lines_of.emplace_back();
    for (const std::string& row : chunk.our_rows.emplace_back(run.our_rows(measured, label))) {
      lines.push_back(chunk.work.lines.size());
      chunk.label_of_line.push_back(k);
      chunk.work.lines.push_back(
          Label{std::string(trim_trailing_white_space(row)), {}, label.font_size});
    }
  }
  return chunk;
}

// One peer as the chunks go by: its calls, its summary so far, and the chunk's reference rows.
struct PeerState {
  Peer* peer;
  std::vector<Call> calls;
  PeerSummary summary;
  std::vector<std::vector<std::string>> reference;  // the chunk's, per label
};

size_t label_of(size_t label) { return label; }
size_t label_of(const PeerShownRows& shown) { return shown.label; }

// The shown labels and passes once each, by label.
std::vector<PeerShownRows> by_label(std::vector<PeerShownRows> shown) {
  const auto key = [](const PeerShownRows& s) {
    return std::tuple(s.label, s.pass.pixel_ratio, s.pass.zoom);
  };
  std::sort(shown.begin(), shown.end(), [&](auto& a, auto& b) { return key(a) < key(b); });
  shown.erase(
      std::unique(shown.begin(), shown.end(), [&](auto& a, auto& b) { return key(a) == key(b); }),
      shown.end());
  return shown;
}

// The peer's pass `pass_id` of the chunk: its own re-wrap against its reference rows, and our
// rows against the scaled wrap width; `overflowing` marks the chunk's labels that overflow.
void add_pass(size_t p, PeerState& state, size_t pass_id, PeerLayout& layout, const Chunk& chunk,
              const PeerRun& run, std::vector<bool>& overflowing) {
  PeerPass& pass = state.summary.passes[pass_id];
  const double scale = static_cast<double>(pass.pass.zoom) * pass.pass.pixel_ratio;
  PeerLabelPass label;
  for (size_t k = 0; k < chunk.labels.size(); ++k) {
    label.rows = std::move(layout.rows[k]);
    label.differs = first_differing_row(label.rows, state.reference[k]).has_value();
    pass.wraps_differ += label.differs ? 1 : 0;
    const double limit = static_cast<double>(*chunk.work.wrapped[k].wrap_width) * scale;
    label.overflow_px = -std::numeric_limits<double>::infinity();
    for (size_t line : chunk.lines_of[k]) {
      label.overflow_px = std::max(label.overflow_px, layout.widths_px[line] - limit);
    }
    label.overflows = overflows_px(label.overflow_px);
    if (label.overflows) {
      overflowing[k] = true;
      ++pass.overflowing;
      if (label.overflow_px > pass.overflow_max_px) {
        pass.overflow_max_px = label.overflow_px;
        pass.overflow_max_label = chunk.labels[k];
      }
    }
    const auto [first, last] =
        std::equal_range(state.summary.shown.begin(), state.summary.shown.end(), chunk.labels[k],
                         [](const auto& a, const auto& b) { return label_of(a) < label_of(b); });
    for (auto shown = first; shown != last; ++shown) {
      if (shown->pass.zoom == pass.pass.zoom && shown->pass.pixel_ratio == pass.pass.pixel_ratio) {
        shown->rows = label.rows;
      }
    }
    if (run.records) run.records->pass_label(p, state.summary, pass_id, chunk.labels[k], label);
  }
}

// The peer's calls for the chunk, each checked; then its reference rows and its passes.
void lay_chunk(size_t p, PeerState& state, Chunk& chunk, const PeerRun& run) {
  PeerWork& work = chunk.work;
  std::vector<std::vector<PeerLayout>> layouts;
  for (const Call& call : state.calls) {
    work.zooms = call.zooms;
    layouts.push_back(state.peer->lay(work, call.ratio));
    check_layouts(state.peer->name(), layouts.back(), work, call.ratio, chunk.labels,
                  chunk.label_of_line);
    if (run.done) run.done(state.peer->name(), call.ratio);
  }
  state.reference.clear();
  for (size_t c = 0; c < state.calls.size() && state.reference.empty(); ++c) {
    const Call& call = state.calls[c];
    for (size_t z = 0; z < call.zooms.size(); ++z) {
      if (call.ratio == 1.0f && call.zooms[z] == 1.0f) {
        state.reference = layouts[c][z].rows;
        break;
      }
    }
  }
  std::vector<bool> overflowing(chunk.labels.size());
  size_t pass_id = 0;
  for (size_t c = 0; c < state.calls.size(); ++c) {
    if (!state.calls[c].passes) continue;
    for (size_t z = 0; z < run.zooms.size(); ++z) {
      add_pass(p, state, pass_id++, layouts[c][z], chunk, run, overflowing);
    }
    layouts[c].clear();
  }
  state.summary.wrapped += chunk.labels.size();
  for (size_t k = 0; k < chunk.labels.size(); ++k) {
    if (!overflowing[k]) continue;
    ++state.summary.labels_overflowing;
    if (run.holds_missing && run.holds_missing(chunk.labels[k])) {
      ++state.summary.labels_overflowing_missing;
    }
  }
}

// One variant of ours against each peer's rows at 100 %, label by label; measured with hinting
// Off keeps the first labels that differ for the page.
void add_agreement(std::vector<PeerState>& states, const Chunk& chunk, const PeerRun& run,
                   const RunKey& measured) {
  for (size_t a = 0; a < run.ours.size(); ++a) {
    const RunKey& key = run.ours[a];
    const bool kept = key.variant == measured.variant && key.hinting == measured.hinting;
    for (size_t k = 0; k < chunk.labels.size(); ++k) {
      const std::vector<std::string> computed =
          kept ? std::vector<std::string>{} : run.our_rows(key, run.corpus[chunk.labels[k]]);
      const std::vector<std::string>& ours = kept ? chunk.our_rows[k] : computed;
      for (size_t p = 0; p < states.size(); ++p) {
        PeerState& state = states[p];
        const std::vector<std::string>& theirs = state.reference[k];
        PeerAgreement& agreement = state.summary.agreement[a];
        const std::optional<size_t> first = first_differing_row(ours, theirs);
        agreement.identical += first ? 0 : 1;
        agreement.same_row_count += ours.size() == theirs.size() ? 1 : 0;
        agreement.same_first_row +=
            !ours.empty() && !theirs.empty() && same_row(ours[0], theirs[0]);
        if (kept && first && state.summary.differing.size() < kPeerDifferencesKept) {
          state.summary.differing.push_back({chunk.labels[k], *first, ours, theirs});
        }
        if (run.records) {
          run.records->agreement_label(p, state.summary, a, chunk.labels[k], ours, theirs, first);
        }
      }
    }
  }
}

bool is_web_engine(std::string_view name) {
  return name == "chromium" || name == "firefox" || name == "webkit";
}

// The web engines' rows at 100 % against each other for the chunk.
void add_web_agreement(const std::vector<PeerState>& states, const Chunk& chunk,
                       WebEngineAgreement& web) {
  std::vector<const PeerState*> engines;
  for (const PeerState& state : states) {
    if (is_web_engine(state.summary.name)) engines.push_back(&state);
  }
  if (engines.size() < 2) return;
  web.wrapped += static_cast<int32_t>(chunk.labels.size());
  for (size_t k = 0; k < chunk.labels.size(); ++k) {
    const bool alike = std::all_of(engines.begin() + 1, engines.end(), [&](const PeerState* e) {
      return !first_differing_row(engines[0]->reference[k], e->reference[k]).has_value();
    });
    if (alike) {
      ++web.alike;
    } else {
      web.split.push_back(chunk.labels[k]);
    }
  }
}

}  // namespace

PeersMeasured measure_peers(std::span<Peer* const> peers, const PeerRun& run) {
  const RunKey& measured = measured_off(run.ours);
  std::vector<PeerState> states;
  for (Peer* peer : peers) {
    PeerState& state = states.emplace_back();
    state.peer = peer;
    state.summary.name = std::string(peer->name());
    state.calls = plan_calls(*peer, run.zooms, run.pixel_ratios, state.summary.skipped);
    for (const Call& call : state.calls) {
      if (!call.passes) continue;
      for (float zoom : run.zooms) state.summary.passes.push_back({.pass = Pass{zoom, call.ratio}});
    }
    for (const RunKey& key : run.ours) {
      PeerAgreement& agreement = state.summary.agreement.emplace_back();
      static_cast<RunKey&>(agreement) = key;
    }
    state.summary.shown = by_label(run.shown);
  }
  WebEngineAgreement web;
  for (const PeerState& state : states) {
    if (is_web_engine(state.summary.name)) web.engines.push_back(state.summary.name);
  }
  size_t next = 0;
  while (next < run.corpus.size()) {
    Chunk chunk = chunk_of(run, measured, next);
    if (chunk.labels.empty()) break;
    for (size_t p = 0; p < states.size(); ++p) lay_chunk(p, states[p], chunk, run);
    add_agreement(states, chunk, run, measured);
    add_web_agreement(states, chunk, web);
    if (run.chunk_done) run.chunk_done();
  }

  PeersMeasured out;
  for (PeerState& state : states) {
    // Only the shown labels and passes the peer laid out.
    std::erase_if(state.summary.shown, [](const PeerShownRows& s) { return s.rows.empty(); });
    out.peers.push_back(std::move(state.summary));
  }
  if (web.engines.size() >= 2) {
    web.agreeing.assign(run.ours.size(), 0);
    for (const PeerSummary& peer : out.peers) {
      if (!is_web_engine(peer.name)) continue;
      for (size_t a = 0; a < peer.agreement.size(); ++a) {
        web.agreeing[a] += peer.agreement[a].identical;
      }
    }
    web.most_agreeing = static_cast<size_t>(
        std::max_element(web.agreeing.begin(), web.agreeing.end()) - web.agreeing.begin());
    out.web = std::move(web);
  }
  return out;
}

}  // namespace text_export_spike::explore
