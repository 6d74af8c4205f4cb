// The page as a reader gets it: a small hostile scene's report opened by a real browser.
#include <gtest/gtest.h>
#include <png.h>

#include <regex>
#include <string>
#include <vector>

#include "explore_run.h"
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

}  // namespace
}  // namespace text_export_spike::explore
