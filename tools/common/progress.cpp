/*
 * Prints a tool's percentage on standard error, rewriting one line in place and only when that is
 * a terminal. The line is erased on destruction.
 */
#include "common/progress.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace gridwave::tools {

ProgressLine::ProgressLine(std::string tool) : tool_(std::move(tool)), shown_(isatty(STDERR_FILENO) == 1) {}

ProgressLine::~ProgressLine() {
  if (shown_ && last_ >= 0) std::fputs("\r\033[K", stderr);
}

void ProgressLine::operator()(double share) {
  // Truncates, so 0.999 shows 99%. A repeated percent prints nothing.
  const int percent = static_cast<int>(share * 100);
  if (!shown_ || percent == last_) return;
  last_ = percent;
  std::fprintf(stderr, "\r%s: %d%%", tool_.c_str(), percent);
  std::fflush(stderr);
}

}  // namespace gridwave::tools
