/*
 * Counts the renders running and waiting and the upload bytes held, all under one mutex, and hands
 * out move-only tokens that give back their share when destroyed. An UploadLease returns every
 * byte that reserve_upload and grow took, and a RenderTurn frees its running place and wakes one
 * waiter. close refuses every later request and wakes every waiting render. Each token keeps a raw
 * pointer to its Admission, so every token must be gone before the Admission is.
 */
#include "studio/admission.h"

#include <chrono>
#include <utility>

namespace gridwave::studio {

Admission::Admission(int running, int waiting, std::size_t upload_budget)
    : max_running_(running), max_waiting_(waiting), upload_budget_(upload_budget) {}

Admission::UploadLease::UploadLease(UploadLease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(other.bytes_) {}

// The lease releases its own bytes before taking the other's; the other is left empty, so its
// destructor releases nothing.
Admission::UploadLease& Admission::UploadLease::operator=(UploadLease&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->release_upload(bytes_);
    owner_ = std::exchange(other.owner_, nullptr);
    bytes_ = other.bytes_;
  }
  return *this;
}

Admission::UploadLease::~UploadLease() {
  if (owner_) owner_->release_upload(bytes_);
}

Admission::RenderTurn::RenderTurn(RenderTurn&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}

Admission::RenderTurn& Admission::RenderTurn::operator=(RenderTurn&& other) noexcept {
  if (this != &other) {
    if (owner_) owner_->leave_render();
    owner_ = std::exchange(other.owner_, nullptr);
  }
  return *this;
}

Admission::RenderTurn::~RenderTurn() {
  if (owner_) owner_->leave_render();
}

bool Admission::UploadLease::grow(std::size_t bytes) {
  if (!owner_) return false;
  std::lock_guard lock(owner_->mutex_);
  // Held bytes never exceed the budget, so subtracting cannot wrap, and this form avoids
  // overflowing held plus bytes; with a budget of 100 and 90 held, a request for 20 is refused
  // because 20 exceeds 10.
  if (owner_->closed_ || bytes > owner_->upload_budget_ - owner_->uploads_held_) return false;
  owner_->uploads_held_ += bytes;
  bytes_ += bytes;
  return true;
}

Admission::UploadLease Admission::reserve_upload(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (closed_ || bytes > upload_budget_ - uploads_held_) return {};
  uploads_held_ += bytes;
  return UploadLease(this, bytes);
}

void Admission::release_upload(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  uploads_held_ -= bytes;
}

Admission::RenderTurn Admission::enter_render(const std::function<bool()>& abandoned) {
  std::unique_lock lock(mutex_);
  if (closed_) return {};
  if (running_ >= max_running_) {
    if (waiting_ >= max_waiting_) return {};
    ++waiting_;
    bool given_up = false;
    // Waking at least every 100 ms lets abandoned be polled. It is called with the mutex released,
    // so a slow callback does not block other callers.
    while (!closed_ && running_ >= max_running_ && !given_up) {
      turn_free_.wait_for(lock, std::chrono::milliseconds(100));
      if (abandoned && !closed_ && running_ >= max_running_) {
        lock.unlock();
        given_up = abandoned();
        lock.lock();
      }
    }
    --waiting_;
    if (closed_ || given_up) {
      // A place that came free meanwhile goes to another waiting render.
      if (running_ < max_running_) turn_free_.notify_one();
      return {};
    }
  }
  // A render is admitted straight away when a running place is free, and otherwise after waiting
  // for one.
  ++running_;
  return RenderTurn(this);
}

void Admission::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  turn_free_.notify_all();
}

void Admission::leave_render() {
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  turn_free_.notify_one();
}

int Admission::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int Admission::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t Admission::uploads_held() const {
  std::lock_guard lock(mutex_);
  return uploads_held_;
}

}  // namespace gridwave::studio
