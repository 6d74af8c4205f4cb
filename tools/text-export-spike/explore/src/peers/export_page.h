#pragma once

// The page a web engine opens exported files in: every file of a batch in an iframe of its own
// size at a known place, loaded from where it lies (file://) as a user's browser opens it. Once
// every file and its fonts have loaded, the page reads each marked label's rows, selected text
// and line boxes and writes them into its DOM (and posts them, when given where).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text_export_explore/export_receiver.h"

namespace text_export_spike::explore::detail {

// Where part of a file is shown on the page, in CSS pixels: the file's region from (file_x,
// file_y) of size width × height, at (page_x, page_y).
struct Tile {
  size_t file = 0;
  int64_t page_x = 0, page_y = 0;
  int64_t file_x = 0, file_y = 0;
  int64_t width = 0, height = 0;
};

// One page's worth of files.
struct Batch {
  std::vector<size_t> files;      // indices into the files given, in order
  std::vector<Tile> tiles;        // every file's first tile is the one measured
  int64_t width = 0, height = 0;  // the page's size in CSS pixels
};

// The batches `files` go into when each page is to be shown whole within `max_device_px` device
// pixels a side at `pixel_ratio`: a file larger than that is cut into tiles. Every place and cut
// lies on a whole device pixel where some step of at most 64 CSS pixels does.
std::vector<Batch> plan_batches(std::span<const ExportFile> files, float pixel_ratio,
                                int64_t max_device_px);

// The page for `batch` of `files`; `post_to` is an absolute URL, or empty for a page whose DOM
// is read. `gate`, when given, is a URL that never answers: the page fetches it until it is done.
std::string export_page(std::span<const ExportFile> files, const Batch& batch,
                        std::string_view post_to, std::string_view gate = {});

// The renderings (geometry and text, no PNG yet) of `batch`'s files in what the page wrote. A
// file that did not load, is not well-formed, lacks a marked label or whose font did not load,
// and a page that did not finish, are OutputErrors naming `engine` (and the file).
std::vector<Rendering> parse_export_results(std::string_view results,
                                            std::span<const ExportFile> files, const Batch& batch,
                                            std::string_view engine);

// A file:// URL of an absolute path.
std::string file_url(std::string_view path);

// Every file of `files` can be read: otherwise an OutputError naming `engine` and the file.
void check_readable(std::span<const ExportFile> files, std::string_view engine);

}  // namespace text_export_spike::explore::detail
