#pragma once

// Receivers of an exported file: programs that open an SVG or HTML file as a team's users would
// and show it. Each renders the file to a PNG at a pixel ratio and, where it can, says where each
// of our rows landed and what a reader who selects a label copies. Like the peers, a receiver runs
// in its own process group and temporary folder, is ended on every way out, and has what it says
// checked before it is used.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/peers.h"

namespace text_export_spike::explore {

enum class ExportFormat { Svg, Html };

// One file to render. Its markup marks every label with `data-label="L"` (L: the label's index
// in the file) and every one of our rows, inside it, with `data-row="R"` (R: the row's index
// within the label, in text order); a receiver reports geometry by these marks only.
struct ExportFile {
  std::string path;  // absolute, inside the run's report folder
  ExportFormat format = ExportFormat::Svg;
  int32_t width_css = 0;  // the document's size in CSS pixels (SVG user units)
  int32_t height_css = 0;
  float pixel_ratio = 1.0f;  // device pixels per CSS pixel to render at
  int32_t labels = 0;        // marked labels in the file, 0 … labels-1
};

// Where one of our rows landed, in device pixels of the rendering, from its top-left corner.
struct ReceivedRow {
  int32_t label = 0;
  int32_t row = 0;
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
};

struct Rendering {
  std::string png_path;  // written by the receiver; empty when it cannot render (geometry only)
  bool has_geometry = false;
  std::vector<ReceivedRow> rows;  // when has_geometry; every marked row it found
  // Per label (by its index), the text a reader copies after selecting the label whole; empty
  // when the receiver cannot tell (no selection in it).
  std::vector<std::optional<std::string>> selected_text;
  // Per label, how many rows the receiver's own layout broke it into, where it can tell (a
  // re-wrapping strategy lets the receiver choose its breaks; `rows` then says where they fell).
  std::vector<std::optional<int32_t>> row_count;
};

class ExportReceiver {
 public:
  virtual ~ExportReceiver() = default;
  // "chromium", "firefox", "webkit" or "librsvg", as --export-receivers, summary.json and the
  // page name it.
  virtual std::string_view name() const = 0;
  virtual bool renders(ExportFormat format) const = 0;
  // Why it cannot run on this machine (its program missing, say), checked before any work; nullopt
  // when it can. A receiver the user did not name is skipped with this line; one named fails the
  // run with it.
  virtual std::optional<std::string> unavailable() const = 0;
  // Why it cannot render at this pixel ratio; nullopt when it can.
  virtual std::optional<std::string> refuses_pixel_ratio(float) const { return std::nullopt; }
  // Renders every file (all of formats it renders) into PNGs under `out_dir`, one Rendering per
  // file in order. Throws OutputError (status 101) naming itself when it cannot.
  virtual std::vector<Rendering> render(std::span<const ExportFile> files,
                                        const std::string& out_dir) = 0;
};

// A receiver a command line may name: one row of export_receiver_kinds().
struct ExportReceiverKind {
  std::string_view name;
  std::unique_ptr<ExportReceiver> (*make)(const PeerOptions& options);
};
// Every receiver, in the order the report shows them.
std::span<const ExportReceiverKind> export_receiver_kinds();

// The web engines open SVG and HTML; librsvg (rsvg-convert) SVG only. Each runs the program its
// PeerOptions name.
std::unique_ptr<ExportReceiver> make_chromium_receiver(const PeerOptions& options);
std::unique_ptr<ExportReceiver> make_firefox_receiver(const PeerOptions& options);
std::unique_ptr<ExportReceiver> make_webkit_receiver(const PeerOptions& options);
std::unique_ptr<ExportReceiver> make_librsvg_receiver(const PeerOptions& options);

}  // namespace text_export_spike::explore
