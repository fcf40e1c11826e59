// The desk: creates the frame, input and audio rings of one session and serves them from three
// threads it owns (frames at most at the agent's TargetFPS: the synthetic scene on a tick, an
// application's screen as soon as it changes; input as the agent wakes the desk; audio in 20 ms
// chunks in real time, an application's only while it plays) until Stop; destroying it unlinks the sections. The frames, input
// and sound are the synthetic scene's, or with an application (DeskOptions::app) those of the
// application on the desk's own X and sound servers (x11/session.h), which destruction stops.
// Create/Start/Stop/destruction from one controlling thread.
// The clipboard section goes with the rings (clipboard_link.h), served by threads of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/stop_signal.h"
#include "qvdesk/audio_writer.h"
#include "qvdesk/clipboard_link.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/event_wait.h"
#include "qvdesk/frame_writer.h"
#include "qvdesk/input_reader.h"
#include "qvdesk/options.h"
#include "qvdesk/x11/session.h"
#include "qvdesk/x11/sound_recorder.h"
#include "qvdesk/x11/x_clipboard.h"
#include "qvdesk/x11/x_input.h"

namespace qv::desk {

struct SectionNames {
  std::string capture;    // "Local\qvdesk_capture_<id>"
  std::string input;      // "Local\qvdesk_input_<id>"
  std::string audio;      // "Local\QVAudio_<id>"
  std::string clipboard;  // "Local\qvdesk_clipboard_<id>"
};
SectionNames SectionNamesFor(std::string_view session_id);

class Desk {
 public:
  // Validates the session id and creates the three sections (replacing leftovers).
  [[nodiscard]] static Result<std::unique_ptr<Desk>> Create(const DeskOptions& options);
  ~Desk();
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  void Start();
  // Stops and joins the threads; the sections stay until destruction.
  void Stop();

  // The application's exit status once it has ended (or 1 once a server under it ended); never
  // for the synthetic desk. Reaps without waiting: call when SIGCHLD arrives.
  std::optional<int> Ended();

  // What was created, one line per section (and server).
  std::string Describe() const;

 private:
  explicit Desk(const DeskOptions& options);
  FrameWriterOptions FrameOptions() const;
  shmem::Sharing Sharing() const;  // of the sections the desk creates
  [[nodiscard]] Status CreateSynthetic();
  [[nodiscard]] Status CreateApplication();
  void RecordSound();
  void RunFrames();
  void RunFramesOnTick();
  void RunFramesOnEvents();
  void RunInput();
  void RunAudio();
  void ServeResize();

  DeskOptions options_;
  SectionNames names_;
  DeskState state_;
  StopSignal stop_;
  std::unique_ptr<EventWait> frame_wake_;  // rung for the frame thread: a resize, the stop
  // Declared first, so that it outlives the connections to its servers.
  std::unique_ptr<x11::Session> session_;
  std::unique_ptr<InputReader> input_;
  std::unique_ptr<x11::XInput> x_input_;
  std::unique_ptr<FrameWriter> frames_;
  std::unique_ptr<AudioWriter> audio_;
  std::unique_ptr<x11::SoundRecorder> recorder_;
  std::unique_ptr<ClipboardLink> clipboard_;
  std::unique_ptr<x11::XClipboard> x_clipboard_;  // with an application
  std::vector<std::thread> threads_;
};

}  // namespace qv::desk
