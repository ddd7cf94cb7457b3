#include "common/workers.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "render_pipeline.h"

namespace gridwave::tools {

int worker_count(int requested, int most) {
  const int count = requested > 0 ? requested : render_threads();
  return std::clamp(count, 1, std::max(1, most));
}

void run_workers(int threads, const std::function<void()>& work, std::function<void()> stop) {
  std::exception_ptr failure;
  std::mutex failing;
  auto guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failing);
      if (!failure) failure = std::current_exception();
      if (stop) stop();
    }
  };
  std::vector<std::thread> helpers;
  for (int t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(guarded);
    } catch (const std::system_error&) {
      break;  // the threads that did start, and this one, do the rest
    }
  }
  guarded();
  for (std::thread& helper : helpers) helper.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace gridwave::tools
