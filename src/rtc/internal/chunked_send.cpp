#include "rtc/internal/chunked_send.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/log.h"

namespace qv::rtc::internal {
namespace {

// Drops beyond this many raise the congestion level, one step per drop.
constexpr int64_t kDropsBeforeDegrading = 5;
constexpr int kLowestQuality = 2;

// The refusal is recognised by its text alone, so this wording must match what Send reports;
// otherwise an oversized frame would count as a send error.
bool RefusedForSize(const Error& error) {
  return error.message().find("larger than maximum message size") != std::string::npos;
}

Status SendWhole(MessageChannel& channel, std::span<const uint8_t> payload, int64_t frameCount,
                 CongestionCounters counters) {
  if (frameCount == 1) {
    log::Printf("✓ First frame sent via DataChannel: %zu bytes (single chunk)", payload.size());
  }
  if (Status sent = channel.Send(payload); !sent) {
    // A browser that takes smaller messages than this frame: skip it, later frames may fit.
    if (RefusedForSize(sent.error())) {
      // Shares the counter with back-pressure drops, so a refusal for size also brings the
      // degrading threshold nearer.
      ++counters.skippedFrameCount;
      return {};
    }
    log::Printf("✗ DataChannel Send error at frame %lld: %s", static_cast<long long>(frameCount),
                sent.error().message().c_str());
    return sent;
  }
  // Between this mark and kCongestedAbove the level stays as it is, which keeps it from flipping
  // with every small change in the backlog.
  if (counters.qualityLevel > 0 && channel.BufferedAmount() < kRelievedBelow) {
    --counters.qualityLevel;
  }
  return {};
}

Status SendChunks(MessageChannel& channel, std::span<const uint8_t> payload, int64_t frameCount,
                  BufferPool& chunkPool) {
  const size_t count = ChunkCount(payload.size());
  if (frameCount == 1) {
    log::Printf("✓ First frame: %zu bytes, splitting into %zu chunks", payload.size(), count);
  }
  const auto frameNumber = static_cast<uint32_t>(frameCount);
  for (size_t index = 0; index < count; ++index) {
    const size_t begin = index * kChunkPayloadSize;
    std::span<const uint8_t> part =
        payload.subspan(begin, std::min(kChunkPayloadSize, payload.size() - begin));
    Bytes buffer = chunkPool.Get();
    if (buffer.size() < kChunkMessageSize) buffer.resize(kChunkMessageSize);
    // A count fits 16 bits up to payloads of 13 GB, far beyond any frame.
    WriteChunkHeader(buffer.data(), frameNumber, static_cast<uint16_t>(index),
                     static_cast<uint16_t>(count));
    std::copy(part.begin(), part.end(), buffer.begin() + kChunkHeaderSize);
    // Handed over, not copied again: it comes back to the pool once the channel has sent it.
    Status sent = channel.Send(std::move(buffer), kChunkHeaderSize + part.size(), chunkPool);
    if (!sent) {
      log::Printf("✗ Failed to send chunk %zu/%zu: %s", index + 1, count,
                  sent.error().message().c_str());
      return sent;
    }
  }
  if (frameCount == 1) log::Printf("✓ All %zu chunks sent successfully", count);
  return {};
}

}  // namespace

// An empty payload matches neither test and goes out through SendChunks as a bare 8-byte header.
bool GoesUnchunked(std::span<const uint8_t> payload) {
  if (payload.size() > kChunkPayloadSize) return false;
  const bool jpeg = payload.size() >= 2 && payload[0] == 0xFF && payload[1] == 0xD8;
  const bool delta = !payload.empty() && (payload[0] == 0xDF || payload[0] == 0xDD);
  return jpeg || delta;
}

// Rounds up: 204,800 bytes give 1 chunk and 204,801 give 2.
size_t ChunkCount(size_t payloadSize) {
  return std::max<size_t>(1, (payloadSize + kChunkPayloadSize - 1) / kChunkPayloadSize);
}

// The shifts fix the byte order whatever the host's: index 258 is written as 01 02. The caller
// provides 8 writable bytes.
void WriteChunkHeader(uint8_t* out, uint32_t frameNumber, uint16_t index, uint16_t count) {
  out[0] = static_cast<uint8_t>(frameNumber >> 24);
  out[1] = static_cast<uint8_t>(frameNumber >> 16);
  out[2] = static_cast<uint8_t>(frameNumber >> 8);
  out[3] = static_cast<uint8_t>(frameNumber);
  out[4] = static_cast<uint8_t>(index >> 8);
  out[5] = static_cast<uint8_t>(index);
  out[6] = static_cast<uint8_t>(count >> 8);
  out[7] = static_cast<uint8_t>(count);
}

BufferPool& ChunkBufferPool() {
  // Each streamer fills one chunk buffer at a time, a few more wait in the channel until its
  // SCTP layer has taken them, and a few streamers at most run at once.
  static BufferPool pool(kChunkMessageSize, 4);
  return pool;
}

Status SendVideoPayload(MessageChannel& channel, std::span<const uint8_t> payload,
                        int64_t frameCount, CongestionCounters counters, BufferPool& chunkPool) {
  switch (webrtc::DataChannelState state = channel.ReadyState()) {
    case webrtc::DataChannelState::kOpen:
      break;
    case webrtc::DataChannelState::kClosing:
    case webrtc::DataChannelState::kClosed:
      // The browser is going away; its session ends by the connection's own rules.
      return {};
    default:
      return Fail(Sprintf("data channel not ready: %s (waiting for open)", webrtc::Name(state)));
  }
  // Queueing behind a full buffer would only add latency; a later frame replaces this one.
  if (channel.BufferedAmount() > kCongestedAbove) {
    ++counters.skippedFrameCount;
    // Counting from 0, the sixth drop raises the level to 1 and the seventh to 2, where it stays
    // until a whole send eases it.
    if (counters.skippedFrameCount > kDropsBeforeDegrading &&
        counters.qualityLevel < kLowestQuality) {
      ++counters.qualityLevel;
      log::Printf("⚠ Quality degraded to level %d (skipped frames: %lld)", counters.qualityLevel,
                  static_cast<long long>(counters.skippedFrameCount));
    }
    return {};
  }
  if (GoesUnchunked(payload)) return SendWhole(channel, payload, frameCount, counters);
  return SendChunks(channel, payload, frameCount, chunkPool);
}

}  // namespace qv::rtc::internal
