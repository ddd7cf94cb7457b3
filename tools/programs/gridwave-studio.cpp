// gridwave-studio [--port N] [--listen ADDR]: a local web page where a
// picture is dropped, rendered into sound, seen as a spectrogram and heard.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <iostream>
#include <string>

#include "common/command_line.h"
#include "studio/host_policy.h"
#include "standard_descriptors.h"
#include "studio/studio_server.h"

using namespace gridwave;

int main(int argc, char** argv) {
  ensure_standard_descriptors();
  studio::StudioConfig config;
  CLI::App app{
      "Serves the gridwave studio, a web page on this computer: pick or drop a picture, render it "
      "with img2sound's synthesis or exactly as img2grid and gridwave would, look at its "
      "spectrogram, listen, and download the sound (and the grid). Everything is rendered in "
      "memory; nothing is written to disk. Stop it with Ctrl+C.",
      "gridwave-studio"};
  app.add_option("--port", config.port, "Port to listen on (default 8731; 0 picks a free one)")
      ->type_name("N")
      ->check(CLI::Range(0, 65535));
  app.add_option("--listen", config.listen_address,
                 "IPv4 address to listen on (default 127.0.0.1, this computer only; 0.0.0.0 for every "
                 "network: anyone who can reach it can use the studio)")
      ->type_name("ADDR")
      ->check([](const std::string& text) {
        return studio::is_ipv4_literal(text) ? std::string() : "'" + text + "' is not an IPv4 address such as 127.0.0.1";
      });
  const int parsed = tools::parse_command_line(app, argc, argv);
  if (parsed >= 0) return parsed;

  // Every thread civetweb starts inherits this mask, so the stop signals
  // come to sigwait() below.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_signals, s);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // glibc gives each thread that allocates an arena of its own, up to eight
  // per core, each reserving 64 MB of address space: with a thousand threads
  // that alone would exhaust a memory limit (ulimit -v). A few are enough:
  // the renders' large buffers are mapped on their own anyway.
  mallopt(M_ARENA_MAX, 2);

  // Every waiting client holds a descriptor: allow as many as may be, and
  // no more civetweb threads than there are descriptors for.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
    const rlim_t wanted = std::min<rlim_t>(files.rlim_max, 65536);
    if (files.rlim_cur < wanted) {
      files.rlim_cur = wanted;
      setrlimit(RLIMIT_NOFILE, &files);
      getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur > 0)
      config.worker_threads = static_cast<int>(std::clamp<rlim_t>(files.rlim_cur - std::min<rlim_t>(files.rlim_cur, 100), 16,
                                                                  config.worker_threads));
  }

  // Each civetweb thread takes about 128 KB of address space (its stack and
  // its request buffer): under a memory limit, at most an eighth of it.
  if (rlimit memory{}; getrlimit(RLIMIT_AS, &memory) == 0 && memory.rlim_cur != RLIM_INFINITY)
    config.worker_threads = static_cast<int>(std::clamp<rlim_t>(memory.rlim_cur / 8 / (128 << 10), 16,
                                                                config.worker_threads));

  return tools::run_reporting_failures("gridwave-studio", [&] {
    studio::StudioServer server(config);
    std::cout << "gridwave studio: " << server.url() << "  (Ctrl+C stops it)" << std::endl;
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // The orderly stop cancels every render between two of its blocks; a
    // step that cannot be cut short (decoding a huge picture) is not waited
    // for beyond a few seconds, nor after a second Ctrl+C: nothing is
    // written to disk, so nothing is lost.
    static std::atomic<bool> stopped{false};
    std::thread([stop_signals] {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const timespec patience{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
        if (sigtimedwait(&stop_signals, nullptr, &patience) >= 0 || errno != EINTR) break;
      }
      if (stopped) return;  // the orderly stop is done: the process is ending anyway
      std::cerr << "gridwave-studio: stopped without waiting for the requests still running" << std::endl;
      std::_Exit(0);
    }).detach();
    server.stop();
    stopped = true;
    return 0;
  });
}
