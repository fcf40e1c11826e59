// How encoded video goes out on the browser's data channel. Small JPEG images and delta frames
// travel as one binary message each; anything else is cut into chunks that carry an 8-byte
// header for the browser to reassemble:
//
//   offset 0, 4 bytes: frame number (low 32 bits of the streamer's frame count), big-endian
//   offset 4, 2 bytes: chunk index, 0 to count - 1, big-endian
//   offset 6, 2 bytes: chunk count, at least 1, big-endian
//   offset 8: up to 204,800 bytes of the payload
//
// For frame numbers below 2^24 a chunk starts with 0, which no unchunked payload does. When
// the channel has too much buffered the payload is dropped instead, and a congestion level is
// kept for the log.
//
// Thread-safety: SendVideoPayload is called by one streamer's output thread at a time, which
// owns its counters; the chunk pool is process-wide and safe for concurrent use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/buffer_pool.h"
#include "common/error.h"
#include "rtc/webrtc/states.h"

namespace qv::rtc::internal {

inline constexpr size_t kChunkHeaderSize = 8;
inline constexpr size_t kChunkPayloadSize = 204'800;
inline constexpr size_t kChunkMessageSize = kChunkHeaderSize + kChunkPayloadSize;
// Above this much buffered the channel counts as congested and payloads are dropped.
inline constexpr uint64_t kCongestedAbove = 5 * 1024 * 1024;
// Below this much buffered after a send the congestion level eases by one.
inline constexpr uint64_t kRelievedBelow = 1024 * 1024;

// What the delivery needs of a data channel.
class MessageChannel {
 public:
  virtual ~MessageChannel() = default;
  virtual webrtc::DataChannelState ReadyState() const = 0;
  virtual uint64_t BufferedAmount() const = 0;
  // Sends one binary message. A message above the channel's limit fails with a text that
  // contains "larger than maximum message size".
  [[nodiscard]] virtual Status Send(std::span<const uint8_t> message) = 0;
  // Sends the first size bytes of buffer as one binary message without a copy; the buffer goes
  // back to pool once the channel is done with it, sent or not.
  [[nodiscard]] virtual Status Send(Bytes buffer, size_t size, BufferPool& pool) = 0;
};

// A streamer's record of its channel's congestion, kept over the streamer's life.
struct CongestionCounters {
  int64_t& skippedFrameCount;  // payloads dropped for back-pressure or their size
  int& qualityLevel;           // 0 to 2; only reported in the log
};

// True when the payload goes as one message without a header: a JPEG image (FF D8) or a delta
// frame (DF key, DD delta) of at most kChunkPayloadSize bytes.
bool GoesUnchunked(std::span<const uint8_t> payload);

// The number of chunks a payload is cut into; an empty payload still makes one.
size_t ChunkCount(size_t payloadSize);

// Writes the 8-byte header at out.
void WriteChunkHeader(uint8_t* out, uint32_t frameNumber, uint16_t index, uint16_t count);

// The process-wide pool of kChunkMessageSize-byte buffers that chunks are assembled in.
BufferPool& ChunkBufferPool();

// Sends one payload of frame frameCount (the count the output thread has already advanced for
// it). Success means sent, or dropped: on a closing or closed channel, under back-pressure, or
// refused for its size. Fails for a channel not open yet and for any other send error; a failed
// chunk ends the payload there.
[[nodiscard]] Status SendVideoPayload(MessageChannel& channel, std::span<const uint8_t> payload,
                                      int64_t frameCount, CongestionCounters counters,
                                      BufferPool& chunkPool = ChunkBufferPool());

}  // namespace qv::rtc::internal
