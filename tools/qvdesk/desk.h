// The desk: creates the frame, input and audio rings of one session and serves them from three
// threads it owns (frames at the agent's TargetFPS, input polled every few milliseconds, audio
// in 20 ms chunks in real time) until Stop; destroying it unlinks the sections.
// Create/Start/Stop/destruction from one controlling thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "qvdesk/audio_writer.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/frame_writer.h"
#include "qvdesk/input_reader.h"
#include "qvdesk/options.h"
#include "qvdesk/stop_signal.h"

namespace qv::desk {

struct SectionNames {
  std::string capture;  // "Local\qvdesk_capture_<id>"
  std::string input;    // "Local\qvdesk_input_<id>"
  std::string audio;    // "Local\QVAudio_<id>"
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

  // What was created, one line per section.
  std::string Describe() const;

 private:
  explicit Desk(const DeskOptions& options);
  void RunFrames();
  void RunInput();
  void RunAudio();
  void ServeResize();

  DeskOptions options_;
  SectionNames names_;
  DeskState state_;
  StopSignal stop_;
  std::unique_ptr<InputReader> input_;
  std::unique_ptr<FrameWriter> frames_;
  std::unique_ptr<AudioWriter> audio_;
  std::vector<std::thread> threads_;
};

}  // namespace qv::desk
