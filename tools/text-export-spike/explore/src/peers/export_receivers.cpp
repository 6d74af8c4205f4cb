// The web engines as receivers of exported files: Chromium, Firefox and WebKitGTK open every file
// as a user's browser does (file://), a page of ours holding them in iframes, and say where our
// marked rows landed, what a reader copies and how many line boxes each label took. Never a start
// per file: one per pixel ratio (Chromium: one per page that fits its screenshot).
//
// Only Chromium gives pictures: its screenshot of the page is cut into one PNG per file. Firefox's
// --screenshot ignores the profile's device pixel ratio and is taken at the load event, before our
// fonts and script are done; WebKitGTK's MiniBrowser draws nothing into Xvfb's framebuffer. Both
// give geometry and text with an empty png_path.
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export_page.h"
#include "format.h"
#include "text_export_explore/export_receiver.h"
#include "text_export_explore/output.h"
#include "web_engines.h"

namespace text_export_spike::explore {
namespace {

// A page of Chromium's is shown whole in one screenshot of at most this many device pixels a side.
constexpr int64_t kScreenshotSide = 8192;

// Why `program` cannot be started: nullopt when it is an executable file, given by path or found
// in PATH.
std::optional<std::string> missing_program(const std::string& program, std::string_view engine,
                                           std::string_view package) {
  const auto runs = [](const std::string& path) { return ::access(path.c_str(), X_OK) == 0; };
  bool found = false;
  if (program.find('/') != std::string::npos) {
    found = runs(program);
  } else if (const char* path = std::getenv("PATH")) {
    for (std::string_view rest = path; !found;) {
      const size_t colon = rest.find(':');
      const std::string dir(rest.substr(0, colon));
      found = runs((dir.empty() ? "." : dir) + "/" + program);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (found) return std::nullopt;
  return std::string(engine) + ": '" + program + "' is not installed (" + std::string(package) +
         ")";
}

// RGB pixels, row by row.
struct Image {
  int64_t width = 0, height = 0;
  std::vector<unsigned char> rgb;
};

// The screenshot, as RGB; nullopt when it is not a PNG libpng reads.
std::optional<Image> read_screenshot(const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return std::nullopt;
  png.format = PNG_FORMAT_RGB;
  Image image{.width = png.width, .height = png.height, .rgb = {}};
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

void write_rgb_png(const Image& image, const std::string& path) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    throw OutputError("chromium: cannot write " + path + ": " + png.message);
  }
}

// A device pixel edge of a CSS length on the page (whole by plan_batches's steps).
int64_t device(int64_t css, float pixel_ratio) {
  return std::llround(static_cast<double>(css) * pixel_ratio);
}

// The PNG each file's rendering goes to in `out_dir`: its own name and the engine's, the file's
// index where two files share a name.
std::vector<std::string> png_paths(std::span<const ExportFile> files, const std::string& out_dir,
                                   std::string_view engine) {
  std::map<std::string, int> seen;
  for (const ExportFile& file : files) ++seen[std::filesystem::path(file.path).filename()];
  std::vector<std::string> paths;
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string name = std::filesystem::path(files[i].path).filename();
    std::string path = out_dir + "/" + name;
    if (seen[name] > 1) path.append("-").append(std::to_string(i));
    path.append(".").append(engine).append(".png");
    paths.push_back(std::move(path));
  }
  return paths;
}

class WebReceiver : public ExportReceiver {
 public:
  bool renders(ExportFormat) const override { return true; }

  std::vector<Rendering> render(std::span<const ExportFile> files,
                                const std::string& out_dir) override {
    const std::string engine(name());
    detail::check_readable(files, engine);
    for (const ExportFile& file : files) {
      if (const std::optional<std::string> why = refuses_pixel_ratio(file.pixel_ratio)) {
        throw OutputError(engine + ": pixel ratio " + detail::number(file.pixel_ratio) + ": " +
                          *why);
      }
    }
    std::error_code error;
    std::filesystem::create_directories(out_dir, error);
    if (error) throw OutputError(engine + ": cannot make " + out_dir + ": " + error.message());
    const std::vector<std::string> pngs = png_paths(files, out_dir, engine);
    // One start per pixel ratio, its files in their order.
    std::vector<Rendering> renderings(files.size());
    std::vector<bool> done(files.size(), false);
    for (size_t first = 0; first < files.size(); ++first) {
      if (done[first]) continue;
      std::vector<size_t> at;
      std::vector<ExportFile> group;
      std::vector<std::string> group_pngs;
      for (size_t i = first; i < files.size(); ++i) {
        if (files[i].pixel_ratio != files[first].pixel_ratio) continue;
        at.push_back(i);
        group.push_back(files[i]);
        group_pngs.push_back(pngs[i]);
        done[i] = true;
      }
      std::vector<Rendering> rendered = render_at(group, group_pngs, files[first].pixel_ratio);
      for (size_t k = 0; k < at.size(); ++k) renderings[at[k]] = std::move(rendered[k]);
    }
    return renderings;
  }

 protected:
  // `files`, all at `pixel_ratio`, each to `pngs` where the engine gives pictures.
  virtual std::vector<Rendering> render_at(std::span<const ExportFile> files,
                                           const std::vector<std::string>& pngs,
                                           float pixel_ratio) = 0;
};

class ChromiumReceiver final : public WebReceiver {
 public:
  explicit ChromiumReceiver(const PeerOptions& options)
      : program_(options.chromium), timeout_(options.timeout) {}
  std::string_view name() const override { return "chromium"; }
  std::optional<std::string> unavailable() const override {
    return missing_program(program_, "chromium", "Debian's chromium package provides it");
  }

 private:
  std::vector<Rendering> render_at(std::span<const ExportFile> files,
                                   const std::vector<std::string>& pngs,
                                   float pixel_ratio) override {
    std::vector<Rendering> renderings(files.size());
    // A file cut into tiles across pages is pieced together as its tiles come.
    std::vector<Image> pictures(files.size());
    std::vector<size_t> tiles_left(files.size(), 0);
    const std::vector<detail::Batch> batches =
        detail::plan_batches(files, pixel_ratio, kScreenshotSide);
    for (const detail::Batch& batch : batches) {
      for (const detail::Tile& tile : batch.tiles) ++tiles_left[tile.file];
    }
    for (const detail::Batch& batch : batches) {
      const TempDir dir("t1_zoom_explore-chromium-export-");
      // Never served: the connection waits in its queue until the page gives up the fetch.
      const detail::LoopbackListener gate({});
      const std::string html = detail::export_page(files, batch, "", gate.url("/gate"));
      const std::string page = dir.write("page.html", std::as_bytes(std::span(html)));
      const std::string shot = dir.path() + "/shot.png";
      // Once the gate opens, a second of virtual time is enough for the frame the screenshot
      // takes; the peers' ten minutes would only keep the browser drawing.
      const std::string dump = detail::run_chromium(
          program_, dir, pixel_ratio, 1000,
          {"--hide-scrollbars",
           "--window-size=" + std::to_string(batch.width) + "," + std::to_string(batch.height),
           "--screenshot=" + shot},
          detail::file_url(page), timeout_);
      std::vector<Rendering> measured =
          detail::parse_export_results(dump, files, batch, "chromium");
      for (const size_t f : batch.files) renderings[f] = std::move(measured[f]);
      const std::optional<Image> screenshot = read_screenshot(shot);
      if (!screenshot || screenshot->width < device(batch.width, pixel_ratio) ||
          screenshot->height < device(batch.height, pixel_ratio)) {
        throw OutputError("chromium: no screenshot of " +
                          std::to_string(device(batch.width, pixel_ratio)) + " × " +
                          std::to_string(device(batch.height, pixel_ratio)) +
                          " device pixels at pixel ratio " + detail::number(pixel_ratio));
      }
      for (const detail::Tile& tile : batch.tiles) {
        Image& picture = pictures[tile.file];
        const ExportFile& file = files[tile.file];
        if (picture.rgb.empty()) {
          picture.width = device(file.width_css, pixel_ratio);
          picture.height = device(file.height_css, pixel_ratio);
          picture.rgb.assign(static_cast<size_t>(picture.width * picture.height * 3), 255);
        }
        const int64_t from_x = device(tile.page_x, pixel_ratio);
        const int64_t from_y = device(tile.page_y, pixel_ratio);
        const int64_t to_x = device(tile.file_x, pixel_ratio);
        const int64_t to_y = device(tile.file_y, pixel_ratio);
        const int64_t width =
            std::min(device(tile.file_x + tile.width, pixel_ratio) - to_x, picture.width - to_x);
        const int64_t height =
            std::min(device(tile.file_y + tile.height, pixel_ratio) - to_y, picture.height - to_y);
        for (int64_t y = 0; y < height; ++y) {
          const unsigned char* from =
              screenshot->rgb.data() + ((from_y + y) * screenshot->width + from_x) * 3;
          std::copy(from, from + width * 3,
                    picture.rgb.data() + ((to_y + y) * picture.width + to_x) * 3);
        }
        if (--tiles_left[tile.file] == 0) {
          write_rgb_png(picture, pngs[tile.file]);
          renderings[tile.file].png_path = pngs[tile.file];
          picture = {};
        }
      }
    }
    return renderings;
  }

  std::string program_;
  std::chrono::seconds timeout_;
};

// Firefox and WebKitGTK: the page posts what it read to a listener of ours on 127.0.0.1.
std::vector<Rendering> render_posting(const detail::PostingBrowser& browser, const TempDir& dir,
                                      std::span<const ExportFile> files, float pixel_ratio,
                                      std::chrono::steady_clock::time_point deadline,
                                      std::chrono::seconds timeout) {
  // No screenshot: one page of every file, as tall as they are.
  const std::vector<detail::Batch> batches =
      detail::plan_batches(files, pixel_ratio, int64_t{1} << 40);
  detail::LoopbackListener listener({});
  const std::string html = detail::export_page(files, batches.at(0), listener.url("/result"));
  const std::string page = dir.write("page.html", std::as_bytes(std::span(html)));
  const std::string results = detail::await_posted_results(
      browser, listener, detail::file_url(page), dir.path() + "/stderr.txt",
      "at pixel ratio " + detail::number(pixel_ratio), deadline, timeout);
  return detail::parse_export_results(results, files, batches.at(0), browser.engine);
}

class FirefoxReceiver final : public WebReceiver {
 public:
  explicit FirefoxReceiver(const PeerOptions& options)
      : program_(options.firefox), timeout_(options.timeout) {}
  std::string_view name() const override { return "firefox"; }
  std::optional<std::string> unavailable() const override {
    return missing_program(program_, "firefox", "Debian's firefox-esr package provides it");
  }

 private:
  std::vector<Rendering> render_at(std::span<const ExportFile> files,
                                   const std::vector<std::string>&, float pixel_ratio) override {
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    const TempDir dir("t1_zoom_explore-firefox-export-");
    // Files beside each other share an origin, so the page may read the frames it opened.
    constexpr std::string_view kSameOrigin[] = {"security.fileuri.strict_origin_policy\", false"};
    return render_posting(detail::firefox_browser(program_, dir, pixel_ratio, kSameOrigin), dir,
                          files, pixel_ratio, deadline, timeout_);
  }

  std::string program_;
  std::chrono::seconds timeout_;
};

class WebKitReceiver final : public WebReceiver {
 public:
  explicit WebKitReceiver(const PeerOptions& options)
      : program_(options.webkit.empty() ? TAMSEL_MINIBROWSER : options.webkit),
        timeout_(options.timeout) {}
  std::string_view name() const override { return "webkit"; }
  std::optional<std::string> unavailable() const override {
    if (auto why = missing_program(program_, "webkit",
                                   "Debian's libwebkit2gtk-4.1-0 package provides it")) {
      return why;
    }
    return missing_program("Xvfb", "webkit", "Debian's xvfb package provides it");
  }
  std::optional<std::string> refuses_pixel_ratio(float pixel_ratio) const override {
    return detail::webkit_refuses_pixel_ratio(pixel_ratio);
  }

 private:
  std::vector<Rendering> render_at(std::span<const ExportFile> files,
                                   const std::vector<std::string>&, float pixel_ratio) override {
    const TempDir dir("t1_zoom_explore-webkit-export-");
    const detail::WebKitDisplay display("Xvfb", dir, timeout_);
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    return render_posting(display.browser(program_, dir, pixel_ratio,
                                          {"--allow-file-access-from-file-urls=true",
                                           "--allow-universal-access-from-file-urls=true"}),
                          dir, files, pixel_ratio, deadline, timeout_);
  }

  std::string program_;
  std::chrono::seconds timeout_;
};

}  // namespace

std::unique_ptr<ExportReceiver> make_chromium_receiver(const PeerOptions& options) {
  return std::make_unique<ChromiumReceiver>(options);
}

std::unique_ptr<ExportReceiver> make_firefox_receiver(const PeerOptions& options) {
  return std::make_unique<FirefoxReceiver>(options);
}

std::unique_ptr<ExportReceiver> make_webkit_receiver(const PeerOptions& options) {
  return std::make_unique<WebKitReceiver>(options);
}

}  // namespace text_export_spike::explore
