// A thread that runs a GLib main loop on a private main context: the peer connection's event
// thread. Tasks posted from any thread run on it one at a time, first in first out; GLib sources
// (the bus watch, timers) are attached to its context.
//
// Thread-safety: Post and IsCurrentThread are safe from any thread. Stop (and the destructor,
// which stops) quits the loop and joins the thread; tasks still queued and tasks posted later
// are dropped. Stopping must not run on the loop's own thread. The queue lock is a leaf lock.
#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace qv::rtc::webrtc::internal {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  void Stop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  void Post(std::function<void()> task);
  bool IsCurrentThread() const;
  GMainContext* context() const { return context_; }

  // Runs tick on the loop every period until the loop ends or RemoveSource(id).
  guint AddTimer(std::chrono::milliseconds period, std::function<void()> tick);
  void RemoveSource(guint id);

 private:
  static gboolean Drain(gpointer self);

  GMainContext* const context_;
  GMainLoop* const loop_;
  std::thread thread_;
  std::thread::id thread_id_;

  std::mutex mu_;
  std::deque<std::function<void()>> tasks_;  // guarded by mu_
  bool drain_scheduled_ = false;             // guarded by mu_
  bool stopped_ = false;                     // guarded by mu_
  std::once_flag stop_once_;
};

}  // namespace qv::rtc::webrtc::internal
