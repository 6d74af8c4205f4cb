// t1_zoom's sweep and report over the labels of the scene named by its one argument, without the
// built-in labels: the end-to-end tests run the whole program on small scenes through it, in a
// process of its own. The scenes are the tests' own, so a scene that cannot be read is a broken
// test and ends the program through its uncaught error.
#include <cstdio>
#include <string>
#include <vector>

#include "text_export_spike/draw_list_labels.h"
#include "text_export_spike/driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: scene_sweep SCENE\n", stderr);
    return 2;
  }
  const std::string scene = argv[1];
  return text_export_spike::run_program([&] {
    text_export_spike::LabelKeySet set;
    std::vector<text_export_spike::Label> corpus;
    text_export_spike::add_draw_list_labels(scene, set, corpus);
    return corpus;
  });
}
