#include "rtc/control/clipboard_relay.h"

#include <chrono>
#include <optional>

#include "common/log.h"
#include "rtc/control/clipboard_parts.h"
#include "shmem/clipboard_open.h"

namespace qv::rtc::control {

using namespace std::chrono_literals;
using shmem::ClipboardDirection;

namespace {

// The desk wakes the thread for each text, and the destructor wakes it too: the timeout is no
// tick.
constexpr auto kIdleWait = std::chrono::hours(1);
// How long the key after a text may be held back for the desk to take the text: far longer than
// the desk needs (well under a millisecond), short enough that a stuck desk only slows typing.
constexpr auto kTakenWait = 500ms;

}  // namespace

std::unique_ptr<ClipboardRelay> ClipboardRelay::Open(const std::string& session_id,
                                                     const shmem::OpenHooks& hooks) {
  auto section = shmem::OpenClipboardSection(session_id, hooks);
  if (!section) {
    log::Printf("⚠️  [CLIPBOARD] No clipboard with the desk: %s",
                section.error().message().c_str());
    return std::make_unique<ClipboardRelay>(nullptr);
  }
  log::Printf("✓ [CLIPBOARD] Clipboard shared with the desk");
  return std::make_unique<ClipboardRelay>(std::move(*section));
}

ClipboardRelay::Mailboxes::Mailboxes(const std::shared_ptr<const shmem::Mapping>& section)
    : from_desk(section, ClipboardDirection::kToAgent),
      to_desk(section, ClipboardDirection::kToDesk) {}

ClipboardRelay::ClipboardRelay(std::shared_ptr<const shmem::Mapping> section) {
  if (!section) return;
  mailboxes_ = std::make_unique<Mailboxes>(section);
  mailboxes_->from_desk.SkipPublished();
  thread_ = std::thread([this] { Run(); });
}

ClipboardRelay::~ClipboardRelay() {
  if (!thread_.joinable()) return;
  stop_.Stop();
  // The thread may be between its look at the stop and its sleep, where one wake is lost: wake
  // it until it has ended.
  do {
    mailboxes_->from_desk.Wake();
  } while (!ended_.WaitFor(1ms));
  thread_.join();
}

std::shared_ptr<const ClipboardRelay::Send> ClipboardRelay::Attach(Send send) {
  auto channel = std::make_shared<const Send>(std::move(send));
  std::lock_guard lock(mu_);
  std::erase_if(channels_, [](const std::weak_ptr<const Send>& c) { return c.expired(); });
  channels_.push_back(channel);
  return channel;
}

void ClipboardRelay::FromViewer(std::string_view text) {
  if (!mailboxes_) return;
  auto sequence = mailboxes_->to_desk.Publish(text);
  if (!sequence) {
    log::Printf("✗ [CLIPBOARD] Refused from the viewer: %s", sequence.error().message().c_str());
    return;
  }
  if (!mailboxes_->to_desk.WaitTaken(*sequence, kTakenWait)) {
    log::Printf("⚠️  [CLIPBOARD] The desk has not taken the viewer's text within %lld ms",
                static_cast<long long>(kTakenWait.count()));
    return;
  }
  log::Printf("[CLIPBOARD] %zu bytes from the viewer to the desk", text.size());
}

void ClipboardRelay::Run() {
  shmem::ClipboardReader& from_desk = mailboxes_->from_desk;
  while (!stop_.stopped()) {
    auto read = from_desk.Read();
    if (!read) {
      log::Printf("✗ [CLIPBOARD] Refused from the desk: %s", read.error().message().c_str());
    } else if (*read) {
      Deliver((*read)->text);
      from_desk.Ack((*read)->sequence);
    } else {
      from_desk.Wait(kIdleWait);
    }
  }
  ended_.Stop();
}

// A channel whose send fails (closed, or gone with its connection) is dropped.
void ClipboardRelay::Deliver(const std::string& text) {
  std::vector<std::shared_ptr<const Send>> live;
  {
    std::lock_guard lock(mu_);
    std::erase_if(channels_, [](const std::weak_ptr<const Send>& c) { return c.expired(); });
    for (const auto& channel : channels_) {
      if (auto locked = channel.lock()) live.push_back(std::move(locked));
    }
  }
  std::vector<std::string> messages = ClipboardMessages(text);
  size_t reached = 0;
  for (const auto& send : live) {
    std::optional<Error> failure;
    for (const std::string& message : messages) {
      if (Status sent = (*send)(message); !sent) {
        failure = std::move(sent).error();
        break;
      }
    }
    if (!failure) {
      ++reached;
      continue;
    }
    log::Printf("✗ [CLIPBOARD] Not sent to a viewer: %s", failure->message().c_str());
    std::lock_guard lock(mu_);
    std::erase_if(channels_, [&](const std::weak_ptr<const Send>& c) { return c.lock() == send; });
  }
  log::Printf("[CLIPBOARD] %zu bytes from the desk to %zu viewer(s)", text.size(), reached);
}

}  // namespace qv::rtc::control
