// The agent's end of the desk's clipboard against a desk that writes anything: the section's
// header, then the desk-to-agent mailbox's fields and text as a desk may leave them, each state
// read as the relay reads it and the text cut into the replies it sends.
//
// Input: 12 header bytes (magic, version, max bytes), then steps: u32 sequence, u32 length, u16 n,
// n bytes of text at the mailbox's start.
//
// Checks: the section is accepted only with the clipboard's header; a text read is at most 1 MiB
// of well-formed UTF-8, and (up to 192 KiB) its replies are each at most 64 KiB of JSON whose
// pieces make it up.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "common/utf8.h"
#include "rtc/control/clipboard_parts.h"
#include "shmem/clipboard_layout.h"
#include "shmem/clipboard_open.h"
#include "shmem/clipboard_reader.h"
#include "support/input.h"
#include "support/memfd_section.h"

namespace {

using qv::fuzz::Input;
using qv::shmem::ClipboardMailbox;

constexpr size_t kMailbox = qv::shmem::MailboxOffset(qv::shmem::ClipboardDirection::kToAgent);
constexpr int kMaxSteps = 8;
constexpr size_t kRepliesCheckedUpTo = 3 * qv::rtc::control::kClipboardMessageBytes;

void Require(bool holds) {
  if (!holds) std::abort();
}

// One section for every run (making and mapping 2 MiB anew made a run take 10 ms); each run
// starts it over as a fresh one, zeroing what the run before wrote.
qv::fuzz::MemfdSection& Section() {
  static auto* section = new qv::fuzz::MemfdSection(sizeof(qv::shmem::ClipboardSection));
  return *section;
}

void StartOver(qv::fuzz::MemfdSection& section, size_t& dirty_text) {
  static const std::string zeros(64 + 64 + qv::shmem::kClipboardMaxBytes, '\0');
  section.Write(0, zeros.data(), 64 + 64 + dirty_text);
  dirty_text = 0;
}

void CheckReplies(const std::string& text) {
  std::string joined;
  for (const std::string& message : qv::rtc::control::ClipboardMessages(text)) {
    Require(message.size() <= qv::rtc::control::kClipboardMessageBytes);
    joined += nlohmann::json::parse(message)["data"]["text"].get<std::string>();
  }
  Require(joined == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  qv::fuzz::MemfdSection& section = Section();
  static size_t dirty_text = qv::shmem::kClipboardMaxBytes;
  StartOver(section, dirty_text);
  const auto header = input.TakeBytes(12);
  section.Write(0, header.data(), header.size());
  auto opened = qv::shmem::OpenClipboardSection("fuzz", section.Hooks());
  uint32_t magic = 0, max_bytes = 0;
  std::memcpy(&magic, section.data(), 4);
  std::memcpy(&max_bytes, section.data() + 8, 4);
  Require(opened.has_value() ==
          (magic == qv::shmem::kClipboardMagic && max_bytes == qv::shmem::kClipboardMaxBytes));
  if (!opened) return 0;
  qv::shmem::ClipboardReader reader(*opened, qv::shmem::ClipboardDirection::kToAgent);
  for (int step = 0; step < kMaxSteps && !input.empty(); ++step) {
    const auto sequence = input.Take<uint32_t>();
    const auto length = input.Take<uint32_t>();
    const auto text = input.TakeBytes(input.Take<uint16_t>());
    section.Write(kMailbox + offsetof(ClipboardMailbox, Text), text.data(), text.size());
    dirty_text = std::max(dirty_text, text.size());
    section.Write(kMailbox + offsetof(ClipboardMailbox, Length), &length, 4);
    section.Write(kMailbox + offsetof(ClipboardMailbox, Sequence), &sequence, 4);
    auto read = reader.Read();
    if (!read || !*read) continue;
    const std::string& got = (*read)->text;
    Require(got.size() == length && got.size() <= qv::shmem::kClipboardMaxBytes);
    Require(qv::IsWellFormedUtf8(got));
    // Cutting a long text is the same work as a short one's, repeated: a long one is left out,
    // which keeps the runs fast (a megabyte of escaped zeros is 6 MiB of JSON to parse back).
    if (got.size() <= kRepliesCheckedUpTo) CheckReplies(got);
  }
  return 0;
}
