// librsvg as a receiver: rsvg-convert renders each SVG file to a PNG at the pass's ratio. It
// reads fonts through fontconfig alone (no @font-face), so it is given a configuration naming a
// folder of our fonts and nothing else: no system font can stand in for them.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "format.h"
#include "markup.h"
#include "peers/browser_process.h"
#include "peers/common.h"
#include "peers/temp_dir.h"
#include "text_export_explore/export_receiver.h"
#include "text_export_explore/output.h"

namespace text_export_spike::explore {
namespace {

constexpr char kProgram[] = "rsvg-convert";

// The program's path in PATH; empty when it is nowhere.
std::string find_program(std::string_view name) {
  // Each PATH entry is tried in order and the first executable match wins. An unset PATH searches
  // nothing and gives an empty result.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

class LibrsvgReceiver final : public ExportReceiver {
 public:
  // The program is looked up once, here. Both unavailable() and render() rely on that single
  // result.
  explicit LibrsvgReceiver(const PeerOptions& options)
      : fonts_(options.fonts), timeout_(options.timeout), program_(find_program(kProgram)) {}

  std::string_view name() const override { return "librsvg"; }
  bool renders(ExportFormat format) const override { return format == ExportFormat::Svg; }
  std::optional<std::string> unavailable() const override {
    if (program_.empty()) {
      return std::string("librsvg: no ") + kProgram + " in PATH (Debian package librsvg2-bin)";
    }
    return std::nullopt;
  }

  std::vector<Rendering> render(std::span<const ExportFile> files,
                                const std::string& out_dir) override {
    // A missing program throws rather than yielding empty renderings.
    if (const auto why = unavailable()) throw OutputError(*why);
    // The fonts, the configuration and each stderr log live only as long as this call.
    TempDir temp("t1_zoom_explore-librsvg-");
    const std::string fonts = temp.make_directory("fonts");
    const std::vector<LayouterFont> chain = detail::peer_chain(fonts_);
    // Each font of the chain is written as fontN.ttf. fontconfig scans the folder and reads family
    // names from the files themselves.
    for (size_t i = 0; i < chain.size(); ++i) {
      temp.write("fonts/font" + std::to_string(i) + ".ttf", chain[i].bytes);
    }
    // The configuration names only our font folder and a cache inside the temp folder. Paths are
    // escaped as XML text.
    const std::string config = "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                               detail::xml_text(fonts) + "</dir><cachedir>" +
                               detail::xml_text(temp.path() + "/fc-cache") +
                               "</cachedir></fontconfig>\n";
    const std::string config_path =
        temp.write("fonts.conf", std::as_bytes(std::span(config.data(), config.size())));
    const std::vector<std::string> env =
        detail::browser_environment(temp.path(), {"FONTCONFIG_FILE=" + config_path});
    std::vector<Rendering> renderings;
    for (size_t f = 0; f < files.size(); ++f) {
      const ExportFile& file = files[f];
      // A Rendering is appended for every file, even one this receiver cannot draw, so
      // renderings[f] always belongs to files[f].
      Rendering& rendering = renderings.emplace_back();
      if (!renders(file.format)) continue;
      rendering.png_path = out_dir + "/librsvg-" + std::to_string(f) + ".png";
      const std::string log = temp.path() + "/stderr";
      detail::BrowserProcess process(
          "librsvg",
          {program_, "--format=png", "--zoom=" + detail::number(file.pixel_ratio),
           "--output=" + rendering.png_path, file.path},
          env, log, "librsvg2-bin");
      int status = 0;
      // --peer-timeout for each file, as a browser has it for each start.
      if (!process.run(std::chrono::steady_clock::now() + timeout_, status)) {
        throw OutputError("librsvg: no picture of " + file.path + " within " +
                          std::to_string(timeout_.count()) + " s (--peer-timeout gives it longer)");
      }
      // A signal, or any nonzero exit, fails the whole render, quoting the last line of the stderr
      // log.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw OutputError("librsvg: " + std::string(kProgram) + " " +
                          detail::exit_description(status) + " on " + file.path + ": " +
                          detail::last_line(log));
      }
      // rsvg-convert reports no selected text or row count, so both stay at their default values,
      // one per label.
      rendering.selected_text.resize(static_cast<size_t>(file.labels));
      rendering.row_count.resize(static_cast<size_t>(file.labels));
    }
    return renderings;
  }

 private:
  // A span only views the caller's fonts, so those fonts must outlive the receiver.
  std::span<const LayouterFont> fonts_;
  std::chrono::seconds timeout_;
  std::string program_;
};

}  // namespace

std::unique_ptr<ExportReceiver> make_librsvg_receiver(const PeerOptions& options) {
  return std::make_unique<LibrsvgReceiver>(options);
}

}  // namespace text_export_spike::explore
