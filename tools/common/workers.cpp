#include "common/workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "render_pipeline.h"

namespace gridwave::tools {

int worker_count(int requested, int most) {
  const int count = requested > 0 ? requested : render_threads();
  return std::clamp(count, 1, std::max(1, most));
}

namespace {

// A moment's wait that keeps the CPU (yielding it could lose it to another
// process for a whole time slice).
inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// One call of run_workers: its work, the helpers it still wants, and those
// running it.
struct Job {
  const std::function<void()>* work = nullptr;
  int wanted = 0;                // helpers still to take it up
  std::atomic<int> running{0};   // helpers running it now
  std::condition_variable finished;
};

// Helper threads kept for the life of the process, so that a call costs a
// wake-up rather than starting and ending threads (the spectrogram calls it
// once a block, hundreds of times on a long sound). Helpers start as calls
// first want them and then wait for the next; a call that finds none idle
// starts more. Never destroyed: helpers may still wait on it at exit.
class Pool {
 public:
  static Pool& get() {
    static Pool* pool = new Pool;
    return *pool;
  }

  // Offers the job to `helpers` helper threads; returns at once.
  void offer(Job& job, int helpers) {
    std::unique_lock<std::mutex> lock(mutex_);
    job.wanted = helpers;
    queue_.push_back(&job);
    queued_ = static_cast<int>(queue_.size());
    for (int started = idle_; started < helpers; ++started) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        break;  // those idle or started, and the caller, do the rest
      }
    }
    lock.unlock();
    wake_.notify_all();
  }

  // Takes back what no helper took up, then waits for those that did
  // (awake for a while first: they are usually about to end).
  void finish(Job& job) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (job.wanted > 0) {
      job.wanted = 0;
      queue_.erase(std::find(queue_.begin(), queue_.end(), &job));
      queued_ = static_cast<int>(queue_.size());
    }
    if (job.running > 0) {
      lock.unlock();
      awake_while([&] { return job.running.load(std::memory_order_acquire) > 0; });
      lock.lock();
    }
    job.finished.wait(lock, [&] { return job.running == 0; });
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      if (queue_.empty()) {
        // Awake a little while before sleeping: a caller that comes back
        // soon (the spectrogram calls once a block, a fraction of a
        // millisecond apart) finds this helper running rather than waits
        // for the system to wake it.
        lock.unlock();
        awake_while([&] { return queued_.load(std::memory_order_relaxed) == 0; });
        lock.lock();
      }
      wake_.wait(lock, [&] { return !queue_.empty(); });
      --idle_;
      Job& job = *queue_.front();
      if (--job.wanted == 0) queue_.pop_front();
      queued_ = static_cast<int>(queue_.size());
      ++job.running;
      lock.unlock();
      (*job.work)();  // (catches what it throws)
      lock.lock();
      if (--job.running == 0) job.finished.notify_all();
    }
  }

  // Keeps the thread awake while `waiting` holds, for at most a millisecond
  // (about a spectrogram block's work: long enough to bridge the gap
  // between two calls, short enough to cost nothing at the end).
  template <class F>
  static void awake_while(F&& waiting) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (waiting() && std::chrono::steady_clock::now() < until) pause();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;        // jobs still wanting helpers, oldest first
  std::atomic<int> queued_{0};    // their count, read without the lock
  int idle_ = 0;                  // helpers waiting for a job, or about to
};

}  // namespace

void run_workers(int threads, const std::function<void()>& work, std::function<void()> stop) {
  std::exception_ptr failure;
  std::mutex failing;
  const std::function<void()> guarded = [&] {
    try {
      work();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(failing);
      if (!failure) failure = std::current_exception();
      if (stop) stop();
    }
  };
  if (threads > 1) {
    Job job;
    job.work = &guarded;
    Pool::get().offer(job, threads - 1);
    guarded();
    Pool::get().finish(job);
  } else {
    guarded();
  }
  if (failure) std::rethrow_exception(failure);
}

void run_shares(int threads, std::size_t count, const std::function<void(std::size_t)>& share) {
  std::atomic<std::size_t> next{0};
  run_workers(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count)), [&] {
    for (std::size_t i; (i = next++) < count;) share(i);
  }, [&] { next = count; });
}

}  // namespace gridwave::tools
