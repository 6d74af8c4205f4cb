// The page as a reader gets it: a small hostile scene's report opened by a real browser.
#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "explore_run.h"
#include "peers/browser_process.h"
#include "text_export_explore/variants.h"

namespace text_export_spike::explore {
namespace {

class BrowserTest : public ExploreRun {};

TEST_F(BrowserTest, ThePageShowsItsTablesAndEveryPicture) {
  scene("scene.json", hostile_scene());
  const fs::path out = dir_ / "report";
  // Every moved label on the page, the scene's among the built-in ones.
  const Outcome made =
      explore({"--scene", (dir_ / "scene.json").string(), "--zooms", "0.25", "--pixel-ratios",
               "1.5", "--pictures", "1000", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  const std::string page = read_file(out / "index.html");
  // Escaped, never live: the scene's markup is text on the page, row by row.
  for (const char* escaped : {"&lt;script&gt;document", "&#39;x&#39;&lt;/script&gt;", "Tom &amp; ",
                              "&quot;Jerry&quot;", "&#39;quoted&#39;", "nul\xEF\xBF\xBDinside"}) {
    EXPECT_NE(page.find(escaped), std::string::npos) << escaped;
  }
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find('\0'), std::string::npos);

  // A test-only copy of the page counts, once everything has loaded, the pictures that decoded.
  const std::string probe =
      "<script>addEventListener('load', () => { const images = [...document.images];"
      "document.body.dataset.images = images.length;"
      "document.body.dataset.loaded = images.filter(i => i.complete && i.naturalWidth > 0)"
      ".length;"
      // Direction: no control left to obey, every row's text isolated, the controls shown.
      "const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);"
      "let raw = 0; for (let n; (n = walker.nextNode());) raw += /[\\u202A-\\u202E\\u2066-\\u2069]/"
      ".test(n.data);"
      "const cells = [...document.querySelectorAll('.rows > div:not(.head)')]"
      ".filter(d => d.textContent.length > 0);"
      "document.body.dataset.raw = raw;"
      "document.body.dataset.cells = cells.length;"
      "document.body.dataset.isolated = cells.filter(d => { const b = d.querySelector('bdi');"
      " return b && getComputedStyle(b).unicodeBidi === 'isolate'"
      " && b.textContent.length + d.querySelector('.n').textContent.length === "
      "d.textContent.length;"
      " }).length;"
      "document.body.dataset.shown = [...document.querySelectorAll('.cp')]"
      ".filter(c => c.textContent === 'U+202E').length;"
      // Pictures are drawn enlarged already: the page shows them pixel for pixel.
      "document.body.dataset.exact = images.filter(i => i.naturalWidth === i.width"
      " && i.naturalHeight === i.height).length; });</script></body>";
  std::string copy = page;
  copy.replace(copy.rfind("</body>"), 7, probe);
  // Every picture in view.
  for (size_t at = 0; (at = copy.find("<details ", at)) != std::string::npos; at += 14) {
    copy.replace(at, 9, "<details open ");
  }
  write_file(out / "probe.html", copy);

  // On a loaded machine the DOM can be dumped before the load event has run; that is the
  // browser's timing, not the page's fault, so such a dump is taken again (a few times at most).
  const std::regex counted(
      "data-images=\"(\\d+)\" data-loaded=\"(\\d+)\" data-raw=\"(\\d+)\" "
      "data-cells=\"(\\d+)\" data-isolated=\"(\\d+)\" data-shown=\"(\\d+)\" "
      "data-exact=\"(\\d+)\"");
  Outcome dom;
  std::smatch counts;
  for (int attempt = 0; attempt < 3; ++attempt) {
    dom = chromium(
        {"--virtual-time-budget=10000", "--dump-dom", "file://" + (out / "probe.html").string()});
    ASSERT_EQ(dom.exit_code(), 0) << dom.err;
    if (std::regex_search(dom.out, counts, counted)) break;
  }
  ASSERT_FALSE(counts.empty()) << dom.out.substr(0, 2000);
  EXPECT_GT(std::stoi(counts[1]), 0);
  EXPECT_EQ(counts[1], counts[2]);
  EXPECT_EQ(counts[3], "0") << "a direction control left in the page's text";
  EXPECT_GT(std::stoi(counts[4]), 0);
  EXPECT_EQ(counts[4], counts[5]) << "rows whose text is not isolated";
  EXPECT_GT(std::stoi(counts[6]), 0) << "the override is not shown";
  EXPECT_EQ(counts[7], counts[1]) << "pictures scaled by the page";
  // The recommendation comes first, in the words summary.json gives it.
  const std::string summary = read_file(out / "summary.json");
  std::smatch said;
  ASSERT_TRUE(std::regex_search(summary, said, std::regex("\"text\": \"([^\"]+)\"")));
  const size_t recommendation = dom.out.find("<h2>Recommendation</h2><p>" + said[1].str());
  EXPECT_NE(recommendation, std::string::npos) << said[1];
  EXPECT_LT(recommendation, dom.out.find("id=\"experiment\""));
  EXPECT_EQ(summary.find("{\n  \"recommendation\""), 0u);
  // Every variant's column, and the row tops beside the drift.
  for (const Variant& variant : kVariants) {
    EXPECT_NE(dom.out.find("<th colspan=\"2\">" + std::string(variant.name) + "</th>"),
              std::string::npos)
        << variant.name;
  }
  EXPECT_NE(dom.out.find("row tops off,<br>max px"), std::string::npos);
  EXPECT_NE(dom.out.find("id=\"experiment\""), std::string::npos);
  EXPECT_NE(dom.out.find("<table>"), std::string::npos);
  EXPECT_NE(dom.out.find("reused<br>overflow"), std::string::npos);
  // The page's own title stands: the scene's script never ran.
  EXPECT_NE(dom.out.find("<title>t1_zoom_explore"), std::string::npos);

  const fs::path shot = dir_ / "shot.png";
  const Outcome screenshot = chromium({"--window-size=1200,1600", "--screenshot=" + shot.string(),
                                       "file://" + (out / "index.html").string()});
  ASSERT_EQ(screenshot.exit_code(), 0) << screenshot.err;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, shot.c_str())) << image.message;
  image.format = PNG_FORMAT_GRAY;
  std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr)) << image.message;
  EXPECT_EQ(image.width, 1200u);
  // Not blank: text and shaded cells darken a good share of the page.
  const size_t dark = std::count_if(grey.begin(), grey.end(), [](uint8_t v) { return v < 160; });
  EXPECT_GT(dark, grey.size() / 200);
}

// The page at 1,280 px, as the peers' harness starts Chromium: no table or picture wider than the
// window, each picture wholly in view (a right-to-left row's start sits at its picture's right
// end), and the pictures too small to read beside their rows rendered large.
TEST_F(BrowserTest, ThePageFitsA1280PxWindowWithEveryPictureInView) {
  std::string labels = "text,font_size,wrap_width\n";
  for (int width = 150; width <= 200; width += 10) {
    labels +=
        "\"\u202Esnoisiced ekam sreenigne llams no sliated fo tol a swohs tropxe eht nehw "
        "neve ti od\u202C\",14," +
        std::to_string(width) + "\n";
  }
  write_file(dir_ / "labels.csv", labels);
  const fs::path out = dir_ / "report";
  const Outcome made =
      explore({"--labels", (dir_ / "labels.csv").string(), "--zooms", "0.1,4", "--pixel-ratios",
               "1", "--pictures", "1000", "--out", out.string()});
  ASSERT_EQ(made.exit_code(), 0) << made.err;
  const std::string page = read_file(out / "index.html");
  std::string copy = page;
  copy.replace(
      copy.rfind("</body>"), 7,
      "<script>addEventListener('load', () => { const html = document.documentElement;"
      "const pictures = [...document.querySelectorAll('.pic img')];"
      "document.body.dataset.wider = html.scrollWidth - html.clientWidth;"
      "document.body.dataset.pictures = pictures.length;"
      "document.body.dataset.outside = pictures.filter(i => { const r = i.getBoundingClientRect();"
      " return r.left < 0 || r.right > html.clientWidth; }).length;"
      "document.body.dataset.reading = [...document.querySelectorAll('figcaption')]"
      ".filter(c => / rendered at \\d+× for reading$/.test(c.textContent)).length; });"
      "</script></body>");
  for (size_t at = 0; (at = copy.find("<details ", at)) != std::string::npos; at += 14) {
    copy.replace(at, 9, "<details open ");
  }
  write_file(out / "probe.html", copy);
  const std::regex measured(
      "data-wider=\"(-?\\d+)\" data-pictures=\"(\\d+)\" data-outside=\"(\\d+)\" "
      "data-reading=\"(\\d+)\"");
  std::smatch found;
  std::string dom;
  // A dump can come before the load event on a loaded machine: taken again, a few times at most.
  for (int attempt = 0; attempt < 3 && found.empty(); ++attempt) {
    const fs::path run = dir_ / ("chromium-" + std::to_string(attempt));
    fs::create_directories(run);
    detail::BrowserProcess browser(
        "chromium",
        {"/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
         "--disable-background-networking", "--user-data-dir=" + (run / "profile").string(),
         "--window-size=1280,2000", "--virtual-time-budget=10000", "--dump-dom",
         "file://" + (out / "probe.html").string()},
        detail::browser_environment(run.string()), (run / "stderr.txt").string(),
        "Debian's chromium package provides it");
    int status = 0;
    dom = browser.run(std::chrono::steady_clock::now() + std::chrono::seconds(120), status)
              .value_or("");
    std::regex_search(dom, found, measured);
  }
  ASSERT_FALSE(found.empty()) << dom.substr(0, 2000);
  EXPECT_LE(std::stoi(found[1]), 0) << "the page scrolls sideways";
  EXPECT_GT(std::stoi(found[2]), 0);
  EXPECT_EQ(found[3], "0") << "pictures out of the window";
  // Every 10 % picture of 14 pt text (1.4 px) has its readable twin; 400 % ones need none.
  const auto count = [&](const char* pattern) {
    const std::regex re(pattern);
    return std::distance(std::sregex_iterator(page.begin(), page.end(), re),
                         std::sregex_iterator());
  };
  const auto small = count("src=\"pictures/[a-z-]+-z10-r1-\\d+\\.png\"");
  EXPECT_GT(small, 0);
  EXPECT_EQ(count("src=\"pictures/[a-z-]+-z10-r1-\\d+-reading\\.png\""), small);
  EXPECT_EQ(count("-z400-r1-\\d+-reading"), 0);
  EXPECT_EQ(std::stoi(found[4]), small);
}

}  // namespace
}  // namespace text_export_spike::explore
