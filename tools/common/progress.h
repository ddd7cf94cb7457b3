// The one progress line: "TOOL: 42%" on standard error, rewritten in place,
// only when standard error is a terminal (redirected, it holds nothing but
// failures), and cleared when done.
#pragma once

#include <string>

namespace gridwave::tools {

class ProgressLine {
 public:
  explicit ProgressLine(std::string tool);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // share: 0 ... 1 of the work done.
  void operator()(double share);

 private:
  std::string tool_;
  bool shown_;
  int last_ = -1;
};

}  // namespace gridwave::tools
