#pragma once

// experiment.md: the measured variant in t1_zoom's own lines.
#include <string>

#include "text_export_explore/summary.h"

namespace text_export_spike::explore {

// The measured variant's tables exactly as t1_zoom prints its report.
std::string experiment_markdown(const ExploreSummary& summary);

}  // namespace text_export_spike::explore
