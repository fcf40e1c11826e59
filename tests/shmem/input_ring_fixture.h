// A stand-in for the desk's side of an input ring, for tests of the ring and of the input
// commands: creates "Local\qvdesk_input_<id>" with a unique id and reads back what the agent
// wrote. The section is unlinked on destruction. Not thread-safe.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shmem/input_layout.h"
#include "shmem/section.h"
#include "shmem/test_sections.h"

namespace qv::testing {

class InputRingFixture {
 public:
  explicit InputRingFixture(size_t section_bytes = sizeof(shmem::RingBuffer))
      : session_id_(UniqueSessionId()), name_("Local\\qvdesk_input_" + session_id_) {
    auto section = shmem::CreateSection(name_, section_bytes);
    if (!section) std::abort();
    section_ = std::move(*section);
  }
  ~InputRingFixture() { (void)shmem::UnlinkSection(name_); }
  InputRingFixture(const InputRingFixture&) = delete;
  InputRingFixture& operator=(const InputRingFixture&) = delete;

  const std::string& session_id() const { return session_id_; }
  const std::string& name() const { return name_; }

  shmem::RingBuffer& ring() const { return *reinterpret_cast<shmem::RingBuffer*>(section_.data()); }

  // A copy of event n (slot n mod 256).
  shmem::InputEvent Event(uint64_t n) const {
    shmem::InputEvent event;
    std::memcpy(&event, &ring().Events[n % shmem::kInputRingSlots], sizeof event);
    return event;
  }

 private:
  std::string session_id_;
  std::string name_;
  shmem::Mapping section_;
};

}  // namespace qv::testing
