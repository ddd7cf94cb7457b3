// The one way the tools spread work over threads.
#pragma once

#include <cstddef>
#include <functional>

namespace gridwave::tools {

// Threads to work with: `requested` when above 0, otherwise GRIDWAVE_THREADS
// when it holds a count, otherwise every CPU this process may run on (the
// same count gridwave renders with), capped at `most`.
int worker_count(int requested = 0, int most = 256);

// Runs work() on `threads` threads, the calling one among them (the others
// from a pool kept for the life of the process). The work
// itself takes its share (from an atomic counter, say), so a thread that
// cannot start only leaves its share to the others. If any call throws, the
// first exception is rethrown once all have returned; `stop` (if given) is
// set at once so the others can give up early.
void run_workers(int threads, const std::function<void()>& work, std::function<void()> stop = {});

// Runs share(i) once for each i < count, on up to `threads` threads
// (run_workers), each thread taking the next share as it comes free; a
// failure leaves the shares not yet taken undone and is rethrown.
void run_shares(int threads, std::size_t count, const std::function<void(std::size_t)>& share);

}  // namespace gridwave::tools
