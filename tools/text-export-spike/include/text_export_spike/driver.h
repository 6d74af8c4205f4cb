#pragma once

#include <functional>
#include <vector>

#include "text_export_spike/label.h"

namespace text_export_spike {

// The whole program: ignores the broken-pipe signal, takes the corpus from `make_corpus`, and
// writes the report to standard output line by line. Gives the exit status (0); stops the program
// with status 101 when standard output cannot be written or a size cannot be represented.
int run_program(const std::function<std::vector<Label>()>& make_corpus);

}  // namespace text_export_spike
