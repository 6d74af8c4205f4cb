#pragma once

// The page every browser peer loads: our fonts by @font-face, every label laid out at each zoom,
// rows read from character rectangles. How its results leave the browser is the harness's choice:
// the page writes them into its DOM, and posts them to `post_to` when given one.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/peers.h"

namespace text_export_spike::explore::detail {

// The chain a browser peer lays out with (peer_chain); a collection is refused with status 2, as
// a page's @font-face cannot choose one of its faces.
std::vector<LayouterFont> browser_chain(std::span<const LayouterFont> fonts,
                                        std::string_view engine);

// The page for `work`, its fonts named font0, font1, … beside it in `chain`'s order.
std::string browser_page(const PeerWork& work, const std::vector<LayouterFont>& chain,
                         std::string_view post_to = {});

// The layouts in what the page wrote (its DOM, or what it posted). Every way the page can fail
// (no results, a font that did not load, too few labels) is an OutputError naming `engine`.
std::vector<PeerLayout> parse_browser_results(std::string_view results, const PeerWork& work,
                                              const std::vector<LayouterFont>& chain,
                                              std::string_view engine);

}  // namespace text_export_spike::explore::detail
