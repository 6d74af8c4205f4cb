// t1_zoom_explore: which labels break differently when zoomed, why, and which engine setting
// would keep them; an HTML report with pictures from the engine's own glyph images.
#include <string_view>
#include <vector>

#include "text_export_explore/interruption.h"
#include "text_export_explore/program.h"

int main(int argc, char** argv) {
  namespace explore = text_export_spike::explore;
  explore::interruption::start();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return explore::interruption::finish(explore::run_explore(args));
}
