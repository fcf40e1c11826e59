// The desk's X11 clipboard, on a connection and a thread of its own. When an application takes
// the CLIPBOARD selection (the XFixes owner notification, no polling) its text is fetched as
// UTF8_STRING, else as STRING (Latin-1), also incrementally (INCR), and handed to the desk's link
// to the agent; a text above 1 MiB or not UTF-8 is refused with a log line that never holds it.
// When the browser's text arrives, the desk owns CLIPBOARD and PRIMARY on the browser's behalf and
// answers TARGETS, UTF8_STRING, TEXT and STRING requests, a text larger than one request allows
// (or than kIncrementalChunk) incrementally. The desk's own taking of the selection is never
// sent back to the agent as a new text.
// Own: any thread. Stop/destruction: the controlling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/stop_signal.h"
#include "qvdesk/event_wait.h"
#include "qvdesk/x11/display.h"

union _XEvent;

namespace qv::desk::x11 {

// The largest piece of a text sent or stored in one property change; larger texts go
// incrementally, as do texts above the server's own limit for one request.
inline constexpr size_t kIncrementalChunk = 256 * 1024;

class XClipboard {
 public:
  // Runs on the clipboard's thread with each text an application put on the clipboard.
  using Publish = std::function<void(const std::string& text)>;

  [[nodiscard]] static Result<std::unique_ptr<XClipboard>> Start(const XServer& server,
                                                                 Publish publish);
  ~XClipboard();
  XClipboard(const XClipboard&) = delete;
  XClipboard& operator=(const XClipboard&) = delete;

  // Makes text the desk's CLIPBOARD and PRIMARY; returns once the desk owns them (or stopped).
  void Own(std::string text);
  void Stop();

 private:
  struct Atoms;
  struct Fetch;
  struct Transfer;

  XClipboard(DisplayPtr display, std::unique_ptr<EventWait> wake, Publish publish);
  [[nodiscard]] Status Init();
  void Run();
  void TakeOffer();
  void HandleEvents();
  void Handle(_XEvent& event);
  void StartFetch(unsigned long time, unsigned long target);
  void FetchAnswered(const _XEvent& event);
  void FetchChunk();
  void FinishFetch();
  void AbandonFetch(const char* why);
  void Answer(const _XEvent& event);
  bool Provide(unsigned long requestor, unsigned long property, unsigned long target);
  void SendNext(const _XEvent& event);

  // The clipboard thread's once it runs.
  DisplayPtr display_;
  std::unique_ptr<EventWait> wake_;
  const Publish publish_;
  std::unique_ptr<Atoms> atoms_;
  std::unique_ptr<Fetch> fetch_;     // the application's text being fetched, if any
  std::vector<Transfer> transfers_;  // the desk's text going out incrementally
  unsigned long window_ = 0;
  int fixes_event_ = 0;
  size_t chunk_ = kIncrementalChunk;
  std::optional<std::string> owned_;  // the text the desk owns the selections with

  std::mutex mu_;
  std::condition_variable applied_;
  std::optional<std::string> offer_;  // guarded by mu_: the newest text from the agent
  uint64_t offered_ = 0;              // guarded by mu_: texts given to Own
  uint64_t owned_count_ = 0;          // guarded by mu_: of those, owned so far
  bool stopping_ = false;             // guarded by mu_

  StopSignal stop_;
  std::thread thread_;
};

}  // namespace qv::desk::x11
