// Byte layout of the clipboard section "/qvdesk_clipboard_<session id>": a header and two one-way
// mailboxes of UTF-8 text, desk to agent and agent to desk. Each mailbox holds the latest text
// its writer published; older texts are overwritten, never queued.
//
// Publication (a sequence lock on each mailbox's Sequence): the writer raises Sequence to an odd
// value, writes the text and Length, and then stores the next even value with release order and
// wakes the waiters on that word (shmem/change_wait.h). The reader loads Sequence with acquire
// order; an odd value means a text is being written. It copies Length and the text, loads
// Sequence again, and reads once more when a writer overtook it. Sequence only grows, by 2 per
// text, and wraps at 2^32. Once the reader is done with a text (it handed it on, or refused it),
// it stores that text's Sequence in Taken and wakes the waiters on Taken, so that a writer can
// wait until its text arrived.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace qv::shmem {

inline constexpr uint32_t kClipboardMagic = 0x50494C43;  // "CLIP" in memory order
inline constexpr uint32_t kClipboardVersion = 1;
inline constexpr uint32_t kClipboardMaxBytes = 1024 * 1024;  // of text in one mailbox

#pragma pack(push, 1)
struct ClipboardHeader {
  uint32_t Magic;  // written last by the desk
  uint32_t Version;
  uint32_t MaxBytes;  // kClipboardMaxBytes: the text area of each mailbox
  uint8_t Reserved[52];
};

struct ClipboardMailbox {
  uint32_t Sequence;  // even: published; odd: being written
  uint32_t Length;    // bytes of Text
  uint32_t Taken;     // the Sequence of the latest text the reader is done with
  uint8_t Reserved[52];
  char Text[kClipboardMaxBytes];  // UTF-8, no terminating zero
};

struct ClipboardSection {
  ClipboardHeader Header;
  ClipboardMailbox ToAgent;  // written by the desk
  ClipboardMailbox ToDesk;   // written by the agent
};
#pragma pack(pop)

enum class ClipboardDirection { kToAgent, kToDesk };

inline constexpr size_t MailboxOffset(ClipboardDirection direction) {
  return direction == ClipboardDirection::kToAgent ? offsetof(ClipboardSection, ToAgent)
                                                   : offsetof(ClipboardSection, ToDesk);
}

static_assert(std::endian::native == std::endian::little);

static_assert(sizeof(ClipboardHeader) == 64);
static_assert(std::is_trivially_copyable_v<ClipboardHeader>);
static_assert(offsetof(ClipboardHeader, Magic) == 0);
static_assert(offsetof(ClipboardHeader, Version) == 4);
static_assert(offsetof(ClipboardHeader, MaxBytes) == 8);
static_assert(offsetof(ClipboardHeader, Reserved) == 12);

static_assert(sizeof(ClipboardMailbox) == 64 + kClipboardMaxBytes);
static_assert(std::is_trivially_copyable_v<ClipboardMailbox>);
static_assert(offsetof(ClipboardMailbox, Sequence) == 0);
static_assert(offsetof(ClipboardMailbox, Length) == 4);
static_assert(offsetof(ClipboardMailbox, Taken) == 8);
static_assert(offsetof(ClipboardMailbox, Reserved) == 12);
static_assert(offsetof(ClipboardMailbox, Text) == 64);

static_assert(sizeof(ClipboardSection) == 2'097'344);
static_assert(offsetof(ClipboardSection, Header) == 0);
static_assert(offsetof(ClipboardSection, ToAgent) == 64);
static_assert(offsetof(ClipboardSection, ToDesk) == 1'048'704);
// The text is copied in 8-byte words, so each text area starts at a multiple of 8.
static_assert(MailboxOffset(ClipboardDirection::kToAgent) % 64 == 0);
static_assert(MailboxOffset(ClipboardDirection::kToDesk) % 64 == 0);
static_assert(kClipboardMaxBytes % 8 == 0);

}  // namespace qv::shmem
