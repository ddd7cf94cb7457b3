/*
 * Enforces deadlines on reading request bodies. watch() registers a connection's socket under a
 * new numeric id, and a single watchdog thread, started by the constructor, sleeps until the
 * earliest pending deadline. When a deadline passes, the thread shuts that socket for reading and
 * marks its entry expired. One mutex guards the entries, the id counter and both flags, and every
 * change that can move the next wake-up notifies the condition variable. A Watch owns one entry
 * and erases it when it is destroyed or assigned over, and the socket is found by scanning this
 * process's descriptors for a matching IPv4 address pair.
 */
#include "studio/connection_deadline.h"

#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace gridwave::studio {

int find_connection_socket(const char* remote_address, int remote_port, int local_port) {
  // Each open descriptor of the process shows up here under its number; the non-numeric names such
  // as . and .. are skipped below.
  DIR* folder = opendir("/proc/self/fd");
  if (!folder) return -1;
  int found = -1;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips names that are not wholly a number, and the descriptor of this directory itself, which
    // is open only while scanning.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    sockaddr_in peer{}, local{};
    socklen_t peer_size = sizeof peer, local_size = sizeof local;
    // Only a connected socket has a peer name, so other descriptors fail here; IPv6 sockets fail
    // the family checks and are passed over too.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
        getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        peer.sin_family != AF_INET || local.sin_family != AF_INET)
      continue;
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    if (ntohs(peer.sin_port) == remote_port && ntohs(local.sin_port) == local_port &&
        std::strcmp(address, remote_address) == 0) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(folder);
  return found;
}

bool peer_has_closed(int fd) {
  if (fd < 0) return false;
  // A zero timeout reports only events already pending, so a peer that is alive but silent gives
  // false.
  pollfd p{fd, POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// thread_ is the last member declared, so it starts only after the mutex, map and flags are
// constructed and run() can use them.
ConnectionDeadlines::ConnectionDeadlines() : thread_([this] { run(); }) {}

ConnectionDeadlines::~ConnectionDeadlines() {
  {
    std::lock_guard lock(mutex_);
    // Setting the flag under the lock means run() cannot miss it between testing stopping_ and
    // starting to wait.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

ConnectionDeadlines::Watch ConnectionDeadlines::watch(const mg_request_info* request, Clock::time_point deadline) {
  return watch(find_connection_socket(request->remote_addr, request->remote_port, request->server_port), deadline);
}

ConnectionDeadlines::Watch ConnectionDeadlines::watch(int fd, Clock::time_point deadline) {
  if (fd < 0) return {};
  std::lock_guard lock(mutex_);
  // After shut_all, a new entry gets the earliest possible deadline, so the watchdog shuts it on
  // its next pass.
  if (shutting_all_) deadline = Clock::time_point::min();
  const int id = next_id_++;
  entries_.emplace(id, Entry{fd, deadline});
  changed_.notify_all();
  return Watch(this, id);
}

void ConnectionDeadlines::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    Clock::time_point next = Clock::time_point::max();
    const auto now = Clock::now();
    for (auto& [id, entry] : entries_) {
      if (entry.expired) continue;
      // A deadline of time_point::min(), set by shut_all, always lands here.
      if (entry.deadline <= now) {
        // The handler still holds the connection, so the descriptor is still its socket.
        shutdown(entry.fd, SHUT_RD);
        entry.expired = true;
      } else if (entry.deadline < next) {
        next = entry.deadline;
      }
    }
    // With nothing pending, the thread sleeps until a watch, a deadline change or the destructor
    // notifies it; a spurious wake-up only repeats the scan.
    if (next == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, next);
    }
  }
}

void ConnectionDeadlines::shut_all() {
  {
    std::lock_guard lock(mutex_);
    shutting_all_ = true;
    for (auto& [id, entry] : entries_) entry.deadline = Clock::time_point::min();
  }
  changed_.notify_all();
}

void ConnectionDeadlines::set_deadline(int id, Clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    // An expired entry keeps its state, so a socket already shut cannot be given more time, and
    // once shut_all has run no deadline can be moved.
    if (it == entries_.end() || it->second.expired || shutting_all_) return;
    it->second.deadline = deadline;
  }
  changed_.notify_all();
}

void ConnectionDeadlines::forget(int id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

bool ConnectionDeadlines::expired(int id) const {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  return it != entries_.end() && it->second.expired;
}

ConnectionDeadlines::Watch::Watch(Watch&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

ConnectionDeadlines::Watch& ConnectionDeadlines::Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    // The entry this Watch held is released before it takes over the other's.
    if (owner_) owner_->forget(id_);
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

ConnectionDeadlines::Watch::~Watch() {
  if (owner_) owner_->forget(id_);
}

bool ConnectionDeadlines::Watch::expired() const { return owner_ && owner_->expired(id_); }

void ConnectionDeadlines::Watch::set_deadline(Clock::time_point deadline) {
  if (owner_) owner_->set_deadline(id_, deadline);
}

}  // namespace gridwave::studio
