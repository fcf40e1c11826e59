// The writing end of one clipboard mailbox (shmem/clipboard_layout.h): publishes a text in place
// of the last one and wakes the reader, and can wait until the reader has taken it.
//
// Thread-safety: all methods are safe from any thread; publications are serialised by the
// writer's lock. The mailbox has one writing process; a second writer object on the same mailbox
// in another process would tear its texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/error.h"
#include "shmem/clipboard_layout.h"
#include "shmem/section.h"

namespace qv::shmem {

class ClipboardWriter {
 public:
  // section: the whole clipboard section (at least sizeof(ClipboardSection) bytes), kept mapped.
  ClipboardWriter(std::shared_ptr<const Mapping> section, ClipboardDirection direction);

  // Publishes text and returns its sequence number. Refuses, publishing nothing, text above
  // kClipboardMaxBytes and text that is not well-formed UTF-8; the message never holds the text.
  [[nodiscard]] Result<uint32_t> Publish(std::string_view text);

  // Sleeps until the reader has taken the text of sequence (or a later one), or timeout passes;
  // true when it has.
  bool WaitTaken(uint32_t sequence, std::chrono::milliseconds timeout) const;

 private:
  uint8_t* mailbox() const;

  const std::shared_ptr<const Mapping> section_;
  const ClipboardDirection direction_;
  std::mutex mu_;  // one publication at a time
};

}  // namespace qv::shmem
