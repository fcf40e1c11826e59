/*
 * Runs posted tasks and timers on one thread that iterates a private GLib context. Post fills a
 * locked queue and attaches one idle source per batch, and Drain empties the queue on the loop's
 * thread. Stop closes the queue, quits the loop and joins the thread; the destructor does this
 * before it releases the loop and context, which the thread uses until it ends.
 */
#include "rtc/webrtc/internal/event_loop.h"

#include <future>

#include "common/log.h"
#include "rtc/webrtc/internal/glib_order.h"

namespace qv::rtc::webrtc::internal {

EventLoop::EventLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
  std::promise<void> started;
  thread_ = std::thread([this, &started] {
    g_main_context_push_thread_default(context_);
    thread_id_ = std::this_thread::get_id();
    started.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  // The thread writes thread_id_ and uses the local promise by reference, so the constructor
  // waits; afterwards thread_id_ is only read and needs no lock.
  started.get_future().wait();
}

EventLoop::~EventLoop() {
  Stop();
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void EventLoop::Stop() {
  std::call_once(stop_once_, [this] {
    if (IsCurrentThread()) {
      log::Fatalf("✗ [RTC] a peer connection was destroyed on its own event thread");
    }
    // Filled under the lock but destroyed after it is released, so a destructor of something a
    // task captured may call Post without deadlocking on mu_.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      dropped.swap(tasks_);
    }
    // Quit from inside the loop: a quit that came before g_main_loop_run began would be lost.
    GSource* quit = g_idle_source_new();
    // Runs ahead of sources at default priority; a Drain in progress stops after its current task
    // because stopped_ is set.
    g_source_set_priority(quit, G_PRIORITY_HIGH);
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, context_);
    g_source_unref(quit);
    thread_.join();
  });
}

void EventLoop::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    tasks_.push_back(std::move(task));
    // The scheduled drain will take this task: Drain clears the flag under the same lock under
    // which it finds the queue empty.
    if (drain_scheduled_) return;
    drain_scheduled_ = true;
  }
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, &EventLoop::Drain, this, nullptr);
  g_source_attach(source, context_);
  g_source_unref(source);
}

gboolean EventLoop::Drain(gpointer self) {
  auto* loop = static_cast<EventLoop*>(self);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(loop->mu_);
      if (loop->tasks_.empty() || loop->stopped_) {
        loop->drain_scheduled_ = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(loop->tasks_.front());
      loop->tasks_.pop_front();
    }
    // Runs without the lock, so a task may post more; those tasks run in this same drain, after
    // the ones already queued.
    task();
  }
}

bool EventLoop::IsCurrentThread() const { return std::this_thread::get_id() == thread_id_; }

guint EventLoop::AddTimer(std::chrono::milliseconds period, std::function<void()> tick) {
  GSource* source = g_timeout_source_new(static_cast<guint>(period.count()));
  // The source owns this heap copy, and the destroy callback below deletes it once GLib lets go of
  // the source.
  auto* owned = new std::function<void()>(std::move(tick));
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        AcquireFromGlib(data);
        (*static_cast<std::function<void()>*>(data))();
        ReleaseToGlib(data);
        return G_SOURCE_CONTINUE;
      },
      owned,
      [](gpointer data) {
        AcquireFromGlib(data);
        delete static_cast<std::function<void()>*>(data);
      });
  ReleaseToGlib(owned);
  guint id = g_source_attach(source, context_);
  g_source_unref(source);
  return id;
}

void EventLoop::RemoveSource(guint id) {
  GSource* source = g_main_context_find_source_by_id(context_, id);
  // An id that is no longer in the context finds nothing, so removing it again does nothing.
  if (source) g_source_destroy(source);
}

}  // namespace qv::rtc::webrtc::internal
