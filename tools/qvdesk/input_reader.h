// The desk's side of the input ring: creates the section, consumes the agent's events in order
// (pointer moves and buttons update the DeskState, keys and wheel turns its echo of them; buttons,
// keys and wheel turns are printed; with a sink, every event goes on to it), and carries the resize
// handshake's desk half. Without a sink the hit-test code follows the synthetic window's layout;
// with one, whoever knows the pointer's shape stores it. Unlinks the section when destroyed.
// Poll, WaitForEvents: one thread. PendingResize/AckResize/SetHitTest: any thread (single atomic loads and
// stores).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "qvdesk/desk_state.h"
#include "qvdesk/input_sink.h"
#include "shmem/input_layout.h"
#include "shmem/section.h"

namespace qv::desk {

struct ResizeRequest {
  uint32_t counter = 0;
  int64_t width = 0;
  int64_t height = 0;
};

class InputReader {
 public:
  // Creates the input section (owner-only, or shared with the desk's group).
  [[nodiscard]] static Result<std::unique_ptr<InputReader>> Create(
      std::string name, DeskState& state, shmem::Sharing sharing = shmem::Sharing::kOwner);
  ~InputReader();
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;

  // Consumes every event published so far, in order, and returns how many.
  size_t Poll();
  // Sleeps until an event newer than the last Poll saw is published (the writer wakes it), Wake
  // is called, or timeout passes.
  void WaitForEvents(std::chrono::milliseconds timeout) const;
  // Ends a WaitForEvents now (from any thread).
  void Wake() const;

  // The latest request when ResizeCounter differs from ResizeAck.
  std::optional<ResizeRequest> PendingResize() const;
  // Call only once the frame ring of the new size exists.
  void AckResize(uint32_t counter);

  // From now on events go on to sink (borrowed; it must outlive the polling).
  void SetSink(InputSink* sink) { sink_ = sink; }
  void SetHitTest(int64_t code);

  const std::string& name() const { return name_; }

 private:
  InputReader(std::string name, shmem::Mapping mapping, DeskState& state);
  void Handle(const shmem::InputEvent& event);
  void MovePointer(const shmem::InputEvent& event);
  // Turns one of the echo's wheels (a member of echo_) and logs the turn under name.
  void EchoWheel(Wheel& wheel, const char* name, const shmem::InputEvent& event);

  std::string name_;
  shmem::Mapping mapping_;
  DeskState& state_;
  Pointer pointer_;
  InputEcho echo_;
  InputSink* sink_ = nullptr;
  uint64_t seen_write_ = 0;  // WriteIndex as the last Poll read it
};

}  // namespace qv::desk
