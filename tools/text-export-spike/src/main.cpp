// t1_zoom: does a label break into the same rows, and keep its scaled row widths, when the canvas
// is zoomed or shown at another pixel ratio? Writes the answer as Markdown tables.
#include "text_export_spike/corpus.h"
#include "text_export_spike/driver.h"

int main() { return text_export_spike::run_program(text_export_spike::labels); }
