#include "qvdesk/input_reader.h"

#include <cstring>

#include "common/log.h"
#include "qvdesk/hit_test.h"
#include "shmem/change_wait.h"
#include "shmem/mapped_field.h"

namespace qv::desk {

using shmem::InputEvent;
using shmem::RingBuffer;

namespace {

const char* ActionText(uint64_t action) {
  switch (action) {
    case shmem::kActionPress:
      return "down";
    case shmem::kActionRelease:
      return "up";
    default:
      return "?";
  }
}

// The ring carries wheel amounts in an unsigned field; this brings back the sign for printing, so
// 2^64 - 120 shows as -120.
long long Signed(uint64_t value) { return static_cast<long long>(static_cast<int64_t>(value)); }

}  // namespace

Result<std::unique_ptr<InputReader>> InputReader::Create(std::string name, DeskState& state,
                                                         shmem::Sharing sharing) {
  auto mapping = shmem::CreateSection(name, sizeof(RingBuffer), sharing);
  if (!mapping) return Wrap("create input ring: %s", std::move(mapping).error());
  std::unique_ptr<InputReader> reader(new InputReader(std::move(name), std::move(*mapping), state));
  uint8_t* ring = reader->mapping_.data();
  QV_MAPPED_FIELD(ring, RingBuffer, Size).store(shmem::kInputRingSlots);
  QV_MAPPED_FIELD(ring, RingBuffer, LatestHitTest).store(kHitClient);
  return reader;
}

InputReader::InputReader(std::string name, shmem::Mapping mapping, DeskState& state)
    : name_(std::move(name)), mapping_(std::move(mapping)), state_(state) {}

InputReader::~InputReader() {
  mapping_.Close();
  if (auto status = shmem::UnlinkSection(name_); !status) {
    log::Printf("✗ unlink %s: %s", name_.c_str(), status.error().message().c_str());
  }
}

// The agent may drop the oldest unread event itself when the ring is full (it raises ReadIndex
// and overwrites that slot), so an event counts as consumed only when ReadIndex moves from r to
// r + 1 after the copy; otherwise the copy may be torn and is discarded.
size_t InputReader::Poll() {
  uint8_t* ring = mapping_.data();
  auto* slots = ring + offsetof(RingBuffer, Events);
  uint64_t write = QV_MAPPED_FIELD(ring, RingBuffer, WriteIndex).load(std::memory_order_acquire);
  seen_write_ = write;
  auto read_index = QV_MAPPED_FIELD(ring, RingBuffer, ReadIndex);
  uint64_t read = read_index.load(std::memory_order_acquire);
  size_t consumed = 0;
  while (read < write) {
    InputEvent event;
    std::memcpy(&event, slots + (read % shmem::kInputRingSlots) * sizeof(InputEvent), sizeof event);
    if (!read_index.compare_exchange_strong(read, read + 1, std::memory_order_release,
                                            std::memory_order_acquire)) {
      continue;  // read now holds the agent's newer ReadIndex
    }
    ++read;
    ++consumed;
    Handle(event);
  }
  // An agent typing a long text waits for room in the ring: it may go on now.
  if (consumed > 0) shmem::WakeWaiters(shmem::InputReadWord(ring));
  if (sink_) sink_->AfterPoll();
  return consumed;
}

void InputReader::WaitForEvents(std::chrono::milliseconds timeout) const {
  // The comparison uses the low 32 bits of the 64-bit index.
  shmem::WaitForChange(shmem::InputWakeWord(mapping_.data()), static_cast<uint32_t>(seen_write_),
                       timeout);
}

void InputReader::Wake() const { shmem::WakeWaiters(shmem::InputWakeWord(mapping_.data())); }

void InputReader::Handle(const InputEvent& event) {
  if (sink_) sink_->Inject(event);
  switch (event.EventType) {
    case shmem::kEventMouseMove:
      MovePointer(event);
      break;
    case shmem::kEventMouseButton:
      if (event.MouseButton < 32) {
        uint32_t bit = 1u << event.MouseButton;
        if (event.Action == shmem::kActionPress) pointer_.buttons |= bit;
        if (event.Action == shmem::kActionRelease) pointer_.buttons &= ~bit;
      }
      MovePointer(event);
      Stdoutf("[INPUT] button %llu %s at (%lld, %lld)\n",
              static_cast<unsigned long long>(event.MouseButton), ActionText(event.Action),
              static_cast<long long>(event.MouseX), static_cast<long long>(event.MouseY));
      break;
    case shmem::kEventKey:
      if (event.Action == shmem::kActionPress || event.Action == shmem::kActionRelease) {
        echo_.typed.Key(event.KeyCode, event.Action == shmem::kActionPress,
                        {event.Key, strnlen(event.Key, sizeof event.Key)});
        state_.SetEcho(echo_);
      }
      // That a key event carried text ("*"), never the text: it is what the viewer typed.
      Stdoutf("[INPUT] key %llu %s \"%s\"\n", static_cast<unsigned long long>(event.KeyCode),
              ActionText(event.Action), event.Key[0] != '\0' ? "*" : "");
      break;
    case shmem::kEventWheel:
      EchoWheel(echo_.wheel, "wheel", event);
      break;
    case shmem::kEventHorizontalWheel:
      EchoWheel(echo_.sideways, "hwheel", event);
      break;
    default:
      Stdoutf("[INPUT] unknown event type %llu\n",
              static_cast<unsigned long long>(event.EventType));
  }
}

void InputReader::EchoWheel(Wheel& wheel, const char* name, const InputEvent& event) {
  wheel.Turn(static_cast<int64_t>(event.MouseButton));
  state_.SetEcho(echo_);
  Stdoutf("[INPUT] %s %lld at (%lld, %lld)\n", name, Signed(event.MouseButton),
          static_cast<long long>(event.MouseX), static_cast<long long>(event.MouseY));
}

void InputReader::MovePointer(const InputEvent& event) {
  pointer_.x = event.MouseX;
  pointer_.y = event.MouseY;
  pointer_.known = true;
  state_.SetPointer(pointer_);
  if (sink_) return;
  // The size comes from the frame writer through the DeskState, so the borders follow a resize.
  FrameSize size = state_.frame_size();
  SetHitTest(HitTestCode(pointer_.x, pointer_.y, size.width, size.height));
}

void InputReader::SetHitTest(int64_t code) {
  QV_MAPPED_FIELD(mapping_.data(), RingBuffer, LatestHitTest)
      .store(code, std::memory_order_release);
}

std::optional<ResizeRequest> InputReader::PendingResize() const {
  uint8_t* ring = mapping_.data();
  // Loaded first and with acquire, so that the width and height read below are not older than the
  // counter.
  uint32_t counter =
      QV_MAPPED_FIELD(ring, RingBuffer, ResizeCounter).load(std::memory_order_acquire);
  if (counter == QV_MAPPED_FIELD(ring, RingBuffer, ResizeAck).load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  return ResizeRequest{
      counter, QV_MAPPED_FIELD(ring, RingBuffer, RequestedWidth).load(std::memory_order_relaxed),
      QV_MAPPED_FIELD(ring, RingBuffer, RequestedHeight).load(std::memory_order_relaxed)};
}

void InputReader::AckResize(uint32_t counter) {
  // Storing the served counter, not the current one, keeps a newer request pending: after an
  // acknowledgement of 7, a ResizeCounter of 8 still differs.
  QV_MAPPED_FIELD(mapping_.data(), RingBuffer, ResizeAck).store(counter, std::memory_order_release);
}

}  // namespace qv::desk
