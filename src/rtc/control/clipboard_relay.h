// The clipboard between the desk and the viewers' pages: the desk's texts (its mailbox in the
// clipboard section, shmem/clipboard_layout.h) go as "clipboard" replies to every live control
// channel, on a thread of the relay's own that sleeps on the mailbox while the desk sends nothing;
// the page's texts go into the agent's mailbox, and the relay waits (briefly) until the desk has
// taken one, so that the key that pastes it, which comes after it on the channel, finds it there.
// Without the section (a desk that makes none) both do nothing, after one line at start.
// Texts are never logged: a clipboard holds passwords.
//
// Thread-safety: Attach and FromViewer are safe from any thread; the relay's thread sends on the
// attached channels. Destruction stops and joins the thread; the relay must outlive the calls.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/error.h"
#include "common/stop_signal.h"
#include "rtc/control/desk_clipboard.h"
#include "shmem/clipboard_reader.h"
#include "shmem/clipboard_writer.h"
#include "shmem/open_hooks.h"

namespace qv::rtc::control {

class ClipboardRelay final : public DeskClipboard {
 public:
  // Sends one text message on a control channel.
  using Send = std::function<Status(std::string_view message)>;

  // Opens the session's clipboard section; without one the relay does nothing.
  static std::unique_ptr<ClipboardRelay> Open(const std::string& session_id,
                                              const shmem::OpenHooks& hooks);
  // section: the mapped clipboard section, or null for a relay that does nothing. Texts the desk
  // published before are not sent.
  explicit ClipboardRelay(std::shared_ptr<const shmem::Mapping> section);
  ~ClipboardRelay() override;
  ClipboardRelay(const ClipboardRelay&) = delete;
  ClipboardRelay& operator=(const ClipboardRelay&) = delete;

  // The desk's texts go to send as long as the returned handle lives (and send succeeds).
  [[nodiscard]] std::shared_ptr<const Send> Attach(Send send);

  void FromViewer(std::string_view text) override;

 private:
  struct Mailboxes {
    explicit Mailboxes(const std::shared_ptr<const shmem::Mapping>& section);
    shmem::ClipboardReader from_desk;
    shmem::ClipboardWriter to_desk;
  };

  void Run();
  void Deliver(const std::string& text);

  std::unique_ptr<Mailboxes> mailboxes_;  // null without a section

  std::mutex mu_;
  std::vector<std::weak_ptr<const Send>> channels_;  // guarded by mu_

  StopSignal stop_;
  StopSignal ended_;  // set by the thread as it ends
  std::thread thread_;
};

}  // namespace qv::rtc::control
