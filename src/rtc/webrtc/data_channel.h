// A data channel that the browser opened on a peer connection, made on webrtcbin; the contract
// of its operations is DataChannelInterface's (data_channel_interface.h).
//
// Thread-safety: as DataChannelInterface's.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffer_pool.h"
#include "common/error.h"
#include "rtc/webrtc/data_channel_interface.h"

namespace qv::rtc::webrtc {

class DataChannel final : public DataChannelInterface {
 public:
  struct Impl;
  explicit DataChannel(std::shared_ptr<Impl> impl);
  ~DataChannel() override;
  DataChannel(const DataChannel&) = delete;
  DataChannel& operator=(const DataChannel&) = delete;

  const std::string& Label() const override;
  DataChannelState ReadyState() const override;
  uint64_t BufferedAmount() const override;
  uint64_t MaxMessageSize() const override;
  [[nodiscard]] Status SendText(std::string_view text) override;
  [[nodiscard]] Status Send(std::span<const uint8_t> data) override;
  [[nodiscard]] Status Send(Bytes buffer, size_t size, BufferPool& pool) override;
  void OnOpen(std::function<void()> handler) override;
  void OnMessage(std::function<void(const DataChannelMessage&)> handler) override;
  void OnError(std::function<void(const Error&)> handler) override;
  void OnClose(std::function<void()> handler) override;

  Impl& impl() { return *impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qv::rtc::webrtc
