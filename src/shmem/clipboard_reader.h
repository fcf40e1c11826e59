// The reading end of one clipboard mailbox (shmem/clipboard_layout.h): takes the text published
// since the last read, reads again when the writer overtook the copy, and refuses what a
// well-behaved writer never publishes (a length above the limit, text that is not UTF-8).
// Sleeps on the mailbox's sequence word while nothing is new.
//
// Thread-safety: Read, SkipPublished and Ack from one thread; Wait from that thread too; Wake
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/error.h"
#include "shmem/clipboard_layout.h"
#include "shmem/section.h"

namespace qv::shmem {

struct ClipboardText {
  uint32_t sequence = 0;
  std::string text;
};

class ClipboardReader {
 public:
  // Runs between the copy of a text and the second look at its sequence: where a test lets a
  // writer overtake the reader.
  using CopyHook = std::function<void()>;

  // section: the whole clipboard section (at least sizeof(ClipboardSection) bytes), kept mapped.
  ClipboardReader(std::shared_ptr<const Mapping> section, ClipboardDirection direction,
                  CopyHook after_copy = {});

  // The text published since the last Read, or none while nothing new is complete. A text that
  // is refused counts as read and as taken (Ack); the error says why and never holds the text.
  [[nodiscard]] Result<std::optional<ClipboardText>> Read();
  // Counts what is published now as read: for a reader that starts after its writer did.
  void SkipPublished();
  // Sleeps until the sequence differs from what the last Read saw, Wake, or timeout; it may
  // return early.
  void Wait(std::chrono::milliseconds timeout) const;
  void Wake() const;
  // Tells the writer that the text of sequence has been handed on.
  void Ack(uint32_t sequence);

 private:
  uint8_t* mailbox() const;

  const std::shared_ptr<const Mapping> section_;
  const ClipboardDirection direction_;
  const CopyHook after_copy_;
  uint32_t seen_ = 0;      // the sequence of the last text read
  uint32_t observed_ = 0;  // the sequence as the last Read found it
};

}  // namespace qv::shmem
