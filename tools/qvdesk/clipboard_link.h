// The desk's end of the clipboard section (shmem/clipboard_layout.h): creates the section as the
// desk's other sections (exclusively, owner-only or shared with the desk's group), publishes the
// desk's texts to the agent, and hands the agent's texts to a sink on a thread of its own, which
// sleeps on the mailbox while the agent sends nothing. A text counts as taken once the sink has
// returned, which is what the agent waits for before it sends the key that pastes it. Unlinks the
// section when destroyed.
// Publish: any thread. Start/Stop/destruction: one controlling thread. The sink runs on the link's
// thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"
#include "common/stop_signal.h"
#include "shmem/clipboard_reader.h"
#include "shmem/clipboard_writer.h"
#include "shmem/section.h"

namespace qv::desk {

class ClipboardLink {
 public:
  // Returns once the text is the desk's clipboard.
  using Sink = std::function<void(const std::string& text)>;

  [[nodiscard]] static Result<std::unique_ptr<ClipboardLink>> Create(
      std::string name, shmem::Sharing sharing = shmem::Sharing::kOwner);
  ~ClipboardLink();
  ClipboardLink(const ClipboardLink&) = delete;
  ClipboardLink& operator=(const ClipboardLink&) = delete;

  // Starts handing the agent's texts to sink (which must outlive Stop).
  void Start(Sink sink);
  // Stops and joins the thread.
  void Stop();

  // Desk to agent; refused (and logged) above 1 MiB or when not UTF-8.
  [[nodiscard]] Status Publish(std::string_view text);

  const std::string& name() const { return name_; }

 private:
  ClipboardLink(std::string name, std::shared_ptr<const shmem::Mapping> section);
  void Run();

  const std::string name_;
  const std::shared_ptr<const shmem::Mapping> section_;
  shmem::ClipboardWriter to_agent_;
  shmem::ClipboardReader to_desk_;
  Sink sink_;
  StopSignal stop_;
  StopSignal ended_;  // set by the thread as it ends
  std::thread thread_;
};

}  // namespace qv::desk
