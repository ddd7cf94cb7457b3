// The analysis windows a spectrogram can weight its stretches of sound with,
// by name: what --window offers and --help lists.
#pragma once

#include <string>
#include <vector>

namespace gridwave::tools {

struct AnalysisWindow {
  const char* name;         // as typed after --window
  const char* description;  // for --help and the docs
  // The window's value at x in (0, 1), 0.5 being its centre.
  double (*value)(double x);
};

// Every window, the default (Hann) first.
const std::vector<AnalysisWindow>& analysis_windows();

// The window of this name; nullptr when there is none.
const AnalysisWindow* find_window(const std::string& name);

// The window's values at the centres of `length` equal steps across it.
std::vector<double> window_values(const AnalysisWindow& window, int length);

}  // namespace gridwave::tools
