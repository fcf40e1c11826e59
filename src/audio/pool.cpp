/*
 * Keeps idle audio buffers in three process-wide pools, each built on first use. Buffers are moved
 * out to the borrower and moved back by the matching Return function, so a pool holds no reference
 * to a buffer that is on loan.
 */
#include "audio/pool.h"

#include <mutex>
#include <utility>

namespace qv::audio {
namespace {

// The byte pool's counterpart for samples; sample frames always leave it kFrameSamples long.
class SamplePool {
 public:
  Samples Get() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return Samples(kFrameSamples);
    // The frame returned last goes out first and still holds its old samples, so the borrower must
    // overwrite it.
    Samples frame = std::move(idle_.back());
    idle_.pop_back();
    return frame;
  }

  void Put(Samples frame) {
    if (frame.empty()) return;
    std::lock_guard lock(mu_);
    // With 16 frames idle, a further one is freed instead of kept.
    if (idle_.size() < kMaxKept) idle_.push_back(std::move(frame));
  }

 private:
  static constexpr size_t kMaxKept = 16;
  std::mutex mu_;
  std::vector<Samples> idle_;
};

BufferPool& BytePool() {
  static BufferPool pool(kFrameBytes);
  return pool;
}

SamplePool& SampleFramePool() {
  static SamplePool pool;
  return pool;
}

BufferPool& PacketPool() {
  static BufferPool pool(kMaxPacketBytes);
  return pool;
}

}  // namespace

Bytes GetByteFrame() { return BytePool().Get(); }

void ReturnByteFrame(Bytes frame) {
  if (frame.size() == kFrameBytes) BytePool().Put(std::move(frame));
}

Samples GetSampleFrame() { return SampleFramePool().Get(); }

void ReturnSampleFrame(Samples frame) { SampleFramePool().Put(std::move(frame)); }

Bytes GetPacketBuffer() {
  Bytes packet = PacketPool().Get();
  packet.resize(kMaxPacketBytes);  // a returned packet kept its length and its capacity
  return packet;
}

void ReturnPacketBuffer(Bytes packet) { PacketPool().Put(std::move(packet)); }

}  // namespace qv::audio
