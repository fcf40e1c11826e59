#include "shmem/clipboard_reader.h"

#include <atomic>

#include "common/utf8.h"
#include "shmem/change_wait.h"
#include "shmem/internal/word_copy.h"
#include "shmem/mapped_field.h"

namespace qv::shmem {
namespace {

// Copies a writer overtook before the reader gives up until the next wake; each is a whole text.
constexpr int kAttempts = 4;

}  // namespace

ClipboardReader::ClipboardReader(std::shared_ptr<const Mapping> section,
                                 ClipboardDirection direction, CopyHook after_copy)
    : section_(std::move(section)), direction_(direction), after_copy_(std::move(after_copy)) {}

uint8_t* ClipboardReader::mailbox() const { return section_->data() + MailboxOffset(direction_); }

Result<std::optional<ClipboardText>> ClipboardReader::Read() {
  uint8_t* box = mailbox();
  auto sequence = QV_MAPPED_FIELD(box, ClipboardMailbox, Sequence);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint32_t before = sequence.load(std::memory_order_acquire);
    observed_ = before;
    if (before == seen_ || before % 2 == 1) return std::nullopt;
    uint32_t length =
        QV_MAPPED_FIELD(box, ClipboardMailbox, Length).load(std::memory_order_relaxed);
    std::string text;
    if (length <= kClipboardMaxBytes) {
      text.resize(length);
      internal::CopyFromShared(box + offsetof(ClipboardMailbox, Text), length, text.data());
    }
    if (after_copy_) after_copy_();
    std::atomic_thread_fence(std::memory_order_acquire);  // the copy before the second look
    if (sequence.load(std::memory_order_relaxed) != before) continue;
    seen_ = before;
    // A refused text is done with as well: its writer need not wait for it.
    if (length > kClipboardMaxBytes) {
      Ack(before);
      return Fail(Sprintf("clipboard text of %u bytes is above the limit of %u bytes", length,
                          kClipboardMaxBytes));
    }
    if (!IsWellFormedUtf8(text)) {
      Ack(before);
      return Fail(Sprintf("clipboard text of %u bytes is not well-formed UTF-8", length));
    }
    return ClipboardText{before, std::move(text)};
  }
  return std::nullopt;
}

void ClipboardReader::SkipPublished() {
  uint32_t now =
      QV_MAPPED_FIELD(mailbox(), ClipboardMailbox, Sequence).load(std::memory_order_acquire);
  // A text being written now is new: it is read once it is complete.
  seen_ = now % 2 == 1 ? now - 1 : now;
  observed_ = now;
}

void ClipboardReader::Wait(std::chrono::milliseconds timeout) const {
  WaitForChange(mailbox() + offsetof(ClipboardMailbox, Sequence), observed_, timeout);
}

void ClipboardReader::Wake() const {
  WakeWaiters(mailbox() + offsetof(ClipboardMailbox, Sequence));
}

void ClipboardReader::Ack(uint32_t sequence) {
  uint8_t* box = mailbox();
  QV_MAPPED_FIELD(box, ClipboardMailbox, Taken).store(sequence, std::memory_order_release);
  WakeWaiters(box + offsetof(ClipboardMailbox, Taken));
}

}  // namespace qv::shmem
