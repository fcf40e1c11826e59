// The data-channel control protocol: each line of the input after a 16-byte prefix is one text
// message to a controller, decoded into the channel's record and dispatched into a real input
// ring that the target then checks as the desk would read it. The prefix gives the session's
// window and video sizes (four i32), which scale every pointer position.
//
// Checks after every message: the ring holds at most its 256 slots unread, and every event
// written is one the desk knows (type, action, a key text that ends inside its field); every
// reply is JSON.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "common/point.h"
#include "rtc/control/controller.h"
#include "shmem/input_layout.h"
#include "shmem/shared.h"
#include "support/input.h"
#include "support/memfd_section.h"

namespace {

namespace control = qv::rtc::control;
using qv::fuzz::Input;
using qv::shmem::InputEvent;
using qv::shmem::RingBuffer;

class FuzzSession final : public control::Session {
 public:
  FuzzSession(qv::Point window, qv::Point video) : window_(window), video_(video) {}
  const void* Identity() override { return this; }
  qv::Point WindowSize() const override { return window_; }
  qv::Point VideoSize() const override { return video_; }
  void RequestKeyFrame() override {}
  qv::Status ClosePeerConnection() override { return {}; }
  std::function<void()> LostConnectionCallback() override {
    return [] {};
  }

 private:
  const qv::Point window_;
  const qv::Point video_;
};

void Require(bool holds) {
  if (!holds) std::abort();
}

// A sideways turn has actions of its own, and its amount's sign tells the same direction: an
// amount that wrapped would scroll the other way.
bool KnownAction(const InputEvent& event) {
  if (event.EventType == qv::shmem::kEventHorizontalWheel) {
    const auto amount = static_cast<int64_t>(event.MouseButton);
    return (event.Action == qv::shmem::kActionWheelRight && amount > 0) ||
           (event.Action == qv::shmem::kActionWheelLeft && amount < 0);
  }
  return event.EventType >= qv::shmem::kEventMouseMove &&
         event.EventType <= qv::shmem::kEventWheel && event.Action >= qv::shmem::kActionPress &&
         event.Action <= qv::shmem::kActionWheelDown;
}

bool KnownEvent(const InputEvent& event) {
  return KnownAction(event) && std::memchr(event.Key, '\0', sizeof event.Key) != nullptr;
}

// The events written since `from`, as the desk reads them.
uint64_t CheckRing(const RingBuffer& ring, uint64_t from) {
  Require(ring.WriteIndex - ring.ReadIndex <= qv::shmem::kInputRingSlots);
  const uint64_t first = std::max(
      from, ring.WriteIndex - std::min<uint64_t>(ring.WriteIndex, qv::shmem::kInputRingSlots));
  for (uint64_t n = first; n < ring.WriteIndex; ++n) {
    Require(KnownEvent(ring.Events[n % qv::shmem::kInputRingSlots]));
  }
  return ring.WriteIndex;
}

qv::Point TakePoint(Input& input) {
  const auto x = input.Take<int32_t>();
  return {x, input.Take<int32_t>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  const qv::Point window = TakePoint(input);
  FuzzSession session(window, TakePoint(input));
  qv::fuzz::MemfdSection desk(sizeof(RingBuffer));
  auto ring = qv::shmem::NewSharedMemoryBySessionID("fuzz", 0, desk.Hooks());
  if (!ring) std::abort();
  qv::shmem::SetLastMousePosition(0, 0);
  {
    control::ResizeHandshake resizes([](int64_t, int64_t) {}, {std::chrono::milliseconds(0), 1});
    control::Controller controller(
        session, resizes,
        [](std::string_view reply) -> qv::Status {
          Require(nlohmann::json::accept(reply));
          return {};
        },
        [](int) {}, control::KeyLogging::kHidden,
        // Nobody reads this ring: a long text stops at once instead of waiting for room.
        std::chrono::milliseconds(0));
    uint64_t checked = 0;
    while (!input.empty()) {
      controller.HandleText(input.TakeLine());
      checked = CheckRing(*reinterpret_cast<const RingBuffer*>(desk.data()), checked);
    }
  }
  qv::shmem::SetSharedMemory(nullptr);
  return 0;
}
