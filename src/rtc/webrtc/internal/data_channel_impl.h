// The inside of DataChannel: the webrtcbin channel object, its signal handlers (which run on
// webrtcbin's threads and only post work to the connection's event loop) and the user handlers.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/callback_slot.h"
#include "rtc/webrtc/data_channel.h"
#include "rtc/webrtc/peer_connection.h"

namespace qv::rtc::webrtc {

struct DataChannel::Impl : std::enable_shared_from_this<DataChannel::Impl> {
  Impl(GstWebRTCDataChannel* gst_channel, std::weak_ptr<PeerConnection::Impl> owner);
  ~Impl();

  // Connects the channel's signals; call once, right after construction.
  void ConnectSignals();
  // Runs task on the connection's event loop; dropped once the connection is gone.
  void Post(std::function<void()> task);
  // On the event loop: notes that the channel is open and runs the open handler once.
  void NoteOpen();
  void MarkClosed() { closed_by_connection = true; }
  DataChannelState State() const;
  // Whether a message of this size may go now: the channel is open and the size within limits.
  Status CheckSendable(size_t size) const;
  // The outcome of one of webrtcbin's send calls; takes the error.
  Status SendResult(gboolean sent, GError* error) const;

  GstWebRTCDataChannel* const channel;  // owned reference
  const std::weak_ptr<PeerConnection::Impl> connection;
  std::string label;
  std::atomic<bool> closed_by_connection{false};
  std::atomic<uint64_t> max_message_size{0};  // 0 until read from the SCTP transport
  std::vector<gulong> signal_ids;             // set once by ConnectSignals

  std::mutex mu;
  bool open_seen = false;         // guarded by mu
  bool open_fired = false;        // guarded by mu
  std::function<void()> on_open;  // guarded by mu
  CallbackSlot<const DataChannelMessage&> on_message;
  CallbackSlot<const Error&> on_error;
  CallbackSlot<> on_close;
  std::atomic<bool> close_fired{false};  // the close handler runs at most once
};

}  // namespace qv::rtc::webrtc
