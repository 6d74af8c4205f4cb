/*
 * Measures how outside layout engines ("peers") break the corpus's wrapped labels, and turns the
 * results into sentences. measure_peer keeps only labels with a wrap width and adds each of our
 * measured, hinting-Off rows as a separate unwrapped line. It has the peer lay that work once per
 * accepted pixel ratio, and the peer's own layout at zoom 1, ratio 1 becomes its reference. Each
 * of our variants is compared with that reference, and each pass is checked both for the peer
 * moving its breaks and for our rows overflowing the scaled wrap width. web_engine_agreement
 * compares the web engines' summaries with one another, and the sentence functions read only those
 * summaries.
 */
#include "text_export_explore/peers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>

#include "paint/font.h"
#include "text_export_explore/output.h"
#include "text_export_spike/sweep.h"
#include "writing.h"

namespace text_export_spike::explore {

std::span<const std::byte> peer_font() { return tamsel::paint::ROBOTO; }

// Builds "$TMPDIR/<prefix>XXXXXX", or the same under /tmp when TMPDIR is unset or empty. mkdtemp
// replaces the six X's in place and creates the directory with mode 0700, so path_ is set only
// once the directory exists.
TempDir::TempDir(std::string_view prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = (base && *base ? std::string(base) : std::string("/tmp")) + "/" +
                        std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw OutputError("cannot make a temporary directory " + pattern + ": " + std::strerror(errno));
  }
  path_ = std::move(pattern);
}

// Errors are swallowed because a destructor must not throw, so a directory that could not be
// removed goes unreported.
TempDir::~TempDir() {
  // remove_all removes links themselves, never what they point to.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// Creates `name` inside the directory, writes all of `bytes` and returns the full path. O_EXCL
// fails when the file already exists and O_NOFOLLOW fails when the name is a symbolic link, so an
// existing entry is never written through. Mode 0600 limits the file to its owner.
std::string TempDir::write(std::string_view name, std::span<const std::byte> bytes) const {
  const std::string path = path_ + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  size_t written = 0;
  // A short write loops on the rest and EINTR retries. A zero or failing write ends the loop with
  // written short of the size, which is then reported.
  while (fd >= 0 && written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // errno is saved before close, which may overwrite it. The message uses the saved value for a
  // failed open or write, and the current errno only when close itself failed.
  const int error = errno;
  if (fd < 0 || written < bytes.size() || ::close(fd) != 0) {
    throw OutputError(path + ": " +
                      std::strerror(fd < 0 || written < bytes.size() ? error : errno));
  }
  return path;
}

// Rows match when they are equal after trailing white space is trimmed, so "wrap " and "wrap"
// count as the same row.
bool same_row(std::string_view a, std::string_view b) {
  return trim_trailing_white_space(a) == trim_trailing_white_space(b);
}

// Returns the index of the first row that differs. When one list is a prefix of the other, it
// returns the shorter one's length: three rows against the first two of them gives 2. nullopt
// means the same number of rows, all matching.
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

// Returns the first of our references whose variant is the measured one with hinting Off. Its rows
// are what peers lay as separate lines, so without it no peer can be measured.
const OurReference& measured_off(const std::vector<OurReference>& ours) {
  for (const OurReference& reference : ours) {
    if (is_measured(*reference.variant) && reference.hinting == Hinting::Off) return reference;
  }
  throw OutputError("the peers need the measured variant's rows with hinting Off");
}

// Upper-cases only an ASCII lowercase first letter ('a' − 32 is 'A'). Anything else is returned
// unchanged.
std::string capitalized(std::string_view name) {
  std::string out(name);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

}  // namespace

// summary.labels keeps corpus indices, while everything else here is indexed by k, the position
// among wrapped labels, so ours[i].rows.at(k) must follow that same order. done, when set, is told
// each ratio once its call returns.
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
  // lines_of[k] lists the indices into work.lines, and so into each layout's widths_px, of wrapped
  // label k's rows.
  std::vector<std::vector<size_t>> lines_of(work.wrapped.size());
  for (size_t k = 0; k < work.wrapped.size(); ++k) {
    for (const std::string& row : rows.rows.at(k)) {
      lines_of[k].push_back(work.lines.size());
      // Each line keeps label k's font size and no wrap width, so the peer lays it on one line and
      // reports its natural width.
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
  // A refused ratio is recorded with the peer's reason and gets no call and no passes.
  for (float ratio : pixel_ratios) {
    if (std::optional<std::string> why = peer.refuses_pixel_ratio(ratio)) {
      summary.skipped.push_back(SkippedRatio{ratio, std::move(*why)});
      continue;
    }
    Call& call = calls.emplace_back(Call{ratio, zooms, {}, false});
    if (ratio == 1.0f && !reference_planned) {
      // The reference zoom is appended after the run's zooms. Indices 0 to zooms.size()-1 of this
      // call's layouts therefore stay the run's passes, and the extra layout is never read as a
      // pass.
      if (std::find(zooms.begin(), zooms.end(), 1.0f) == zooms.end()) call.zooms.push_back(1.0f);
      reference_planned = true;
    }
  }
  // When no accepted ratio is 1, a separate call at ratio 1, zoom 1 goes first. reference_only
  // keeps it out of the passes.
  if (!reference_planned) calls.insert(calls.begin(), Call{1.0f, {1.0f}, {}, true});
  const PeerLayout* reference = nullptr;
  // work.zooms is overwritten per call, so each lay sees only that call's zooms, and layouts[z]
  // answers zooms[z].
  for (Call& call : calls) {
    work.zooms = call.zooms;
    call.layouts = peer.lay(work, call.ratio);
    if (done) done(call.ratio);
  }
  for (const Call& call : calls) {
    for (size_t z = 0; z < call.zooms.size() && !reference; ++z) {
      // The first layout at ratio 1 and zoom 1 is the reference. The pointer stays valid because
      // calls is not resized after this.
      if (call.ratio == 1.0f && call.zooms[z] == 1.0f) reference = &call.layouts[z];
    }
  }
  // summary.reference holds the peer's 100 % rows per wrapped label. The agreements and passes
  // below read it, and so does web_engine_agreement.
  summary.reference = reference->rows;

  // One agreement per entry of ours, in the same order, so agreement indices match indices into
  // ours.
  for (const OurReference& our : ours) {
    PeerAgreement& agreement = summary.agreement.emplace_back();
    agreement.variant = our.variant;
    agreement.hinting = our.hinting;
    for (size_t k = 0; k < work.wrapped.size(); ++k) {
      const std::vector<std::string>& a = our.rows.at(k);
      const std::vector<std::string>& b = summary.reference[k];
      const std::optional<size_t> differs = first_differing_row(a, b);
      agreement.first_difference.push_back(differs);
      // identical counts labels whose every row matches. same_row_count counts those with as many
      // rows, whatever their breaks. same_first_row counts those whose first rows match.
      agreement.identical += differs ? 0 : 1;
      agreement.same_row_count += a.size() == b.size() ? 1 : 0;
      agreement.same_first_row += !a.empty() && !b.empty() && same_row(a[0], b[0]) ? 1 : 0;
    }
  }

  for (const Call& call : calls) {
    if (call.reference_only) continue;
    // Iterates the run's zooms rather than call.zooms, which leaves out an appended reference
    // zoom.
    for (size_t z = 0; z < zooms.size(); ++z) {
      const PeerLayout& layout = call.layouts[z];
      PeerPass& pass = summary.passes.emplace_back();
      pass.pass = Pass{zooms[z], call.ratio};
      // A pass's scale is zoom times ratio. Zoom 1.5 at ratio 2 gives 3, so a wrap width of 100
      // becomes a limit of 300 px.
      const double scale = static_cast<double>(zooms[z]) * call.ratio;
      for (size_t k = 0; k < work.wrapped.size(); ++k) {
        PeerLabelPass& label = pass.labels.emplace_back();
        label.rows = layout.rows[k];
        // Compares the peer's re-wrap at this pass with its own 100 % rows, not with ours.
        label.differs = first_differing_row(label.rows, summary.reference[k]).has_value();
        pass.wraps_differ += label.differs ? 1 : 0;
        const double limit = static_cast<double>(*work.wrapped[k].wrap_width) * scale;
        // overflow_px is the widest of our rows, as the peer measured them, minus the limit. With
        // rows of 298.5 and 300.2 px against 300, it is 0.2, which counts as an overflow. Starting
        // at minus infinity means a label with no rows never overflows.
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

// How the command line names an engine, as a sentence shows it.
std::string shown_name(std::string_view name) {
  // "webkit" needs its inner capital; every other name only gets an upper-case first letter.
  return name == "webkit" ? "WebKit" : capitalized(name);
}

bool is_web_engine(std::string_view name) {
  return name == "chromium" || name == "firefox" || name == "webkit";
}

// "A", "A and B", "A, B and C".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // Puts nothing before the first item, " and " before the last and ", " elsewhere, so {A, B, C}
    // gives "A, B and C".
    out += i == 0 ? "" : i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

// The ratios the peer was not measured at, as a sentence; "" when none.
std::string skipped_sentence(const PeerSummary& peer) {
  std::string text;
  for (const SkippedRatio& skipped : peer.skipped) {
    // Each sentence begins with a space so that it can directly follow the sentence before it.
    text += ' ';
    text += shown_name(peer.name);
    text += " was not measured at pixel ratio ";
    text += detail::number(skipped.pixel_ratio);
    text += ": ";
    text += skipped.why;
    text += '.';
  }
  return text;
}

}  // namespace

// Needs at least two summaries named chromium, firefox or webkit. The result points into peers,
// which must outlive it. The first engine's labels set the count and order, and each other
// engine's reference is read at the same k.
std::optional<WebEngineAgreement> web_engine_agreement(const std::vector<PeerSummary>& peers) {
  WebEngineAgreement out;
  for (const PeerSummary& peer : peers) {
    if (is_web_engine(peer.name)) out.engines.push_back(&peer);
  }
  if (out.engines.size() < 2) return std::nullopt;
  const PeerSummary& first = *out.engines[0];
  out.wrapped = static_cast<int32_t>(first.labels.size());
  for (size_t k = 0; k < first.labels.size(); ++k) {
    // A label is alike only when every other engine's 100 % rows equal the first engine's.
    const bool alike = std::all_of(out.engines.begin() + 1, out.engines.end(), [&](auto* e) {
      return !first_differing_row(first.reference[k], e->reference.at(k)).has_value();
    });
    if (alike) {
      ++out.alike;
    } else {
      out.split.push_back(first.labels[k]);
    }
  }
  // agreeing[a] sums, over the engines, how many labels variant a reproduces exactly: 9 labels in
  // one engine and 7 in another give 16. Agreements past the first engine's count are dropped.
  out.agreeing.assign(first.agreement.size(), 0);
  for (const PeerSummary* engine : out.engines) {
    for (size_t a = 0; a < engine->agreement.size() && a < out.agreeing.size(); ++a) {
      out.agreeing[a] += engine->agreement[a].identical;
    }
  }
  // max_element returns the first of equal maxima, so a tie goes to the earliest variant in ours.
  out.most_agreeing = static_cast<size_t>(
      std::max_element(out.agreeing.begin(), out.agreeing.end()) - out.agreeing.begin());
  return out;
}

std::string web_engine_sentence(const WebEngineAgreement& agreement,
                                const std::vector<OurReference>& ours) {
  std::vector<std::string> names;
  for (const PeerSummary* engine : agreement.engines) names.push_back(shown_name(engine->name));
  const std::string engines = listed(names);
  // With no wrapped label there is no ratio to give, so the sentence stops at the engine names.
  if (agreement.wrapped == 0) return engines + " had no wrapped label to lay out.";
  std::string text = "At 100 %, " + engines + " break " + std::to_string(agreement.alike) + " of " +
                     std::to_string(agreement.wrapped) + " wrapped labels alike";
  if (agreement.split.empty()) {
    text += ".";
  } else {
    // At most five split labels are named and the rest are counted. Seven splits read "labels 3,
    // 8, 9, 12, 15 and 2 more".
    constexpr size_t kNamed = 5;
    std::vector<std::string> labels;
    for (size_t i = 0; i < agreement.split.size() && i < kNamed; ++i) {
      labels.push_back(std::to_string(agreement.split[i]));
    }
    if (agreement.split.size() > kNamed) {
      labels.push_back(std::to_string(agreement.split.size() - kNamed) + " more");
    }
    text += "; " + std::to_string(agreement.split.size()) +
            (agreement.split.size() == 1 ? " splits them (label " : " split them (labels ") +
            listed(labels) + ").";
  }
  if (agreement.most_agreeing < ours.size()) {
    const OurReference& best = ours[agreement.most_agreeing];
    // The sums in agreeing are out of wrapped × engines label-engine pairs: 40 labels over 3
    // engines gives 120.
    const int64_t pairs = int64_t{agreement.wrapped} * static_cast<int64_t>(names.size());
    const int32_t most = agreement.agreeing[agreement.most_agreeing];
    // tied counts the other variants that reach the same sum, and any tie turns the sentence
    // plural.
    const auto tied = std::count(agreement.agreeing.begin(), agreement.agreeing.end(), most) - 1;
    text += " Of our variants, " + std::string(best.variant->name) + " with hinting " +
            std::string(to_string(best.hinting)) +
            (tied == 0 ? " agrees with them most: "
                       : " and " + std::to_string(tied) + (tied == 1 ? " other" : " others") +
                             " agree with them most: ") +
            std::to_string(most) + " of " + std::to_string(pairs) + " label-engine pairs have " +
            (tied == 0 ? "its" : "their") + " rows.";
  }
  return text;
}

std::string peer_sentence(const PeerSummary& peer) {
  const std::string name = shown_name(peer.name);
  const int64_t wrapped = static_cast<int64_t>(peer.labels.size());
  if (wrapped == 0) {
    return name + " had no wrapped label to lay out: there is nothing to compare." +
           skipped_sentence(peer);
  }
  // The at-100 % clause is written only when the summary holds the measured, hinting-Off
  // agreement.
  const auto agreement = std::find_if(peer.agreement.begin(), peer.agreement.end(), [](auto& a) {
    return is_measured(*a.variant) && a.hinting == Hinting::Off;
  });
  std::string text;
  if (agreement != peer.agreement.end()) {
    text = "At 100 %, " + name + " breaks " + std::to_string(wrapped - agreement->identical) +
           " of " + std::to_string(wrapped) + " wrapped labels into other rows than measured (" +
           std::to_string(agreement->same_row_count) + " have as many rows, " +
           std::to_string(agreement->same_first_row) + " the same first row). ";
  }
  int64_t moved = 0, overflowing = 0;
  const PeerPass* worst = nullptr;
  // A label is marked once however many passes it overflows in, so labels_over counts distinct
  // labels.
  std::vector<bool> overflowing_labels(peer.labels.size());
  for (const PeerPass& pass : peer.passes) {
    moved += pass.wraps_differ;
    overflowing += pass.overflowing;
    // worst is the overflowing pass with the largest overflow, with the first one kept on ties. It
    // is set whenever overflowing ends above zero, which the overflow sentence below depends on.
    if (pass.overflowing && (!worst || pass.overflow_max_px > worst->overflow_max_px)) {
      worst = &pass;
    }
    for (size_t k = 0; k < pass.labels.size(); ++k) {
      if (pass.labels[k].overflows) overflowing_labels[k] = true;
    }
  }
  const auto labels_over = std::count(overflowing_labels.begin(), overflowing_labels.end(), true);
  // Every pass lays every wrapped label, so there are wrapped × passes label-passes: 20 labels at
  // 6 passes gives 120.
  const int64_t label_passes = wrapped * static_cast<int64_t>(peer.passes.size());
  const std::string of = " of " + std::to_string(label_passes) + " wrapped label-passes";
  // moved counts label-passes: a label is counted once for each pass in which its rows differ from
  // the peer's 100 % rows.
  text += moved == 0
              ? "Re-wrapped at every pass, " + name + " keeps its own 100 % rows in all" + of + "; "
              : "Re-wrapped at each pass, " + name +
                    " moves breaks against its own 100 % rows in " + std::to_string(moved) + of +
                    "; ";
  if (overflowing == 0) {
    text += "our rows (measured), kept as they are, fit their scaled wrap width in " + name +
            " at every pass: keeping our breaks is safe there.";
  } else {
    text += "our rows (measured), kept as they are, overflow their scaled wrap width in " + name +
            " in " + std::to_string(overflowing) + of + " (" + std::to_string(labels_over) +
            (labels_over == 1 ? " label" : " labels") + "), by at most " +
            detail::fixed(worst->overflow_max_px, 2) + " px (label " +
            std::to_string(peer.labels[worst->overflow_max_label]) + " at " +
            pass_name(worst->pass) + "): keeping our breaks is not safe there without wider boxes";
    // Compares how often our kept rows overflow with how often the peer's own re-wrap moves
    // breaks, over the same label-passes.
    text += overflowing < moved    ? ", yet it fails in fewer label-passes than its own re-wrap "
                                     "moves breaks."
            : overflowing == moved ? ", and it fails in as many label-passes as its own re-wrap "
                                     "moves breaks."
                                   : ", and it fails in more label-passes than its own re-wrap "
                                     "moves breaks.";
  }
  return text + skipped_sentence(peer);
}

}  // namespace text_export_spike::explore
