#include "qvdesk/clipboard_link.h"

#include <chrono>

#include "common/log.h"
#include "shmem/clipboard_layout.h"
#include "shmem/mapped_field.h"

namespace qv::desk {

using namespace std::chrono_literals;
using shmem::ClipboardDirection;
using shmem::ClipboardHeader;

namespace {

// The agent wakes the thread for each text, and Stop wakes it too: the timeout is no tick.
constexpr auto kIdleWait = std::chrono::hours(1);

}  // namespace

Result<std::unique_ptr<ClipboardLink>> ClipboardLink::Create(std::string name,
                                                             shmem::Sharing sharing) {
  auto mapping = shmem::CreateSection(name, sizeof(shmem::ClipboardSection), sharing);
  if (!mapping) return Wrap("create clipboard section: %s", std::move(mapping).error());
  uint8_t* base = mapping->data();
  QV_MAPPED_FIELD(base, ClipboardHeader, Version).store(shmem::kClipboardVersion);
  QV_MAPPED_FIELD(base, ClipboardHeader, MaxBytes).store(shmem::kClipboardMaxBytes);
  // Last, so that an agent which finds the magic finds the rest of the header too.
  QV_MAPPED_FIELD(base, ClipboardHeader, Magic)
      .store(shmem::kClipboardMagic, std::memory_order_release);
  return std::unique_ptr<ClipboardLink>(new ClipboardLink(
      std::move(name), std::make_shared<const shmem::Mapping>(std::move(*mapping))));
}

ClipboardLink::ClipboardLink(std::string name, std::shared_ptr<const shmem::Mapping> section)
    : name_(std::move(name)),
      section_(std::move(section)),
      to_agent_(section_, ClipboardDirection::kToAgent),
      to_desk_(section_, ClipboardDirection::kToDesk) {}

ClipboardLink::~ClipboardLink() {
  Stop();
  if (auto status = shmem::UnlinkSection(name_); !status) {
    log::Printf("✗ unlink %s: %s", name_.c_str(), status.error().message().c_str());
  }
}

void ClipboardLink::Start(Sink sink) {
  sink_ = std::move(sink);
  thread_ = std::thread([this] { Run(); });
}

void ClipboardLink::Stop() {
  if (!thread_.joinable()) return;
  stop_.Stop();
  // The thread may be between its look at the stop and its sleep, where one wake is lost: wake
  // it until it has ended.
  do {
    to_desk_.Wake();
  } while (!ended_.WaitFor(1ms));
  thread_.join();
}

Status ClipboardLink::Publish(std::string_view text) {
  auto sequence = to_agent_.Publish(text);
  if (!sequence) {
    log::Printf("✗ [CLIPBOARD] not sent to the agent: %s", sequence.error().message().c_str());
    return std::unexpected(std::move(sequence).error());
  }
  return {};
}

void ClipboardLink::Run() {
  while (!stop_.stopped()) {
    auto read = to_desk_.Read();
    if (!read) {
      log::Printf("✗ [CLIPBOARD] refused from the agent: %s", read.error().message().c_str());
    } else if (*read) {
      sink_((*read)->text);
      to_desk_.Ack((*read)->sequence);
    } else {
      to_desk_.Wait(kIdleWait);
    }
  }
  ended_.Stop();
}

}  // namespace qv::desk
