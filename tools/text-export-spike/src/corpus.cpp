#include "text_export_spike/corpus.h"

#include "base/error.h"
#include "base/fatal.h"
#include "text_export_spike/draw_list_labels.h"
#include "text_export_spike/label_set.h"

namespace text_export_spike {

const char* const DRAW_LIST_PATH = TES_DRAW_LIST_PATH;

std::vector<Label> labels_from(const std::string& draw_list_path) {
  LabelKeySet set;
  std::vector<Label> corpus;
  // The one place on the way from the file to the corpus that knows which file was read.
  try {
    add_draw_list_labels(draw_list_path, set, corpus);
  } catch (const tamsel::base::Error& e) {
    tamsel::base::fatal(draw_list_path + ": " + e.message());
  }
  add_built_in_labels(set, corpus);
  return corpus;
}

std::vector<Label> labels() { return labels_from(DRAW_LIST_PATH); }

}  // namespace text_export_spike
