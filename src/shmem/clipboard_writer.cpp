#include "shmem/clipboard_writer.h"

#include <atomic>

#include "common/utf8.h"
#include "shmem/change_wait.h"
#include "shmem/internal/word_copy.h"
#include "shmem/mapped_field.h"

namespace qv::shmem {

ClipboardWriter::ClipboardWriter(std::shared_ptr<const Mapping> section,
                                 ClipboardDirection direction)
    : section_(std::move(section)), direction_(direction) {}

uint8_t* ClipboardWriter::mailbox() const { return section_->data() + MailboxOffset(direction_); }

Result<uint32_t> ClipboardWriter::Publish(std::string_view text) {
  if (text.size() > kClipboardMaxBytes) {
    return Fail(Sprintf("clipboard text of %zu bytes is above the limit of %u bytes", text.size(),
                        kClipboardMaxBytes));
  }
  if (!IsWellFormedUtf8(text)) return Fail("clipboard text is not well-formed UTF-8");
  std::lock_guard lock(mu_);
  uint8_t* box = mailbox();
  auto sequence = QV_MAPPED_FIELD(box, ClipboardMailbox, Sequence);
  // An odd value left behind (a writer that ended mid-text) already marks a text being written.
  uint32_t current = sequence.load(std::memory_order_relaxed);
  uint32_t writing = current % 2 == 1 ? current : current + 1;
  sequence.store(writing, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);  // the odd value before any new byte
  internal::CopyToShared(box + offsetof(ClipboardMailbox, Text), text);
  QV_MAPPED_FIELD(box, ClipboardMailbox, Length)
      .store(static_cast<uint32_t>(text.size()), std::memory_order_relaxed);
  uint32_t published = writing + 1;
  sequence.store(published, std::memory_order_release);
  WakeWaiters(box + offsetof(ClipboardMailbox, Sequence));
  return published;
}

bool ClipboardWriter::WaitTaken(uint32_t sequence, std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  uint8_t* box = mailbox();
  auto taken = QV_MAPPED_FIELD(box, ClipboardMailbox, Taken);
  for (;;) {
    uint32_t seen = taken.load(std::memory_order_acquire);
    // Sequence numbers wrap: a later one is less than 2^31 ahead.
    if (static_cast<int32_t>(seen - sequence) >= 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds::zero()) return false;
    WaitForChange(box + offsetof(ClipboardMailbox, Taken), seen, left);
  }
}

}  // namespace qv::shmem
