// A stand-in for the desk's side of a frame ring, for tests of the ring and of its consumers:
// creates the section under a unique "Local\qvdesk_capture_<id>" name, writes the control block
// and publishes frames in the desk's order (pixels and slot header, then WriteIndex with release
// order). The section is unlinked on destruction. Not thread-safe.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "shmem/change_wait.h"
#include "shmem/frame_layout.h"
#include "shmem/mapped_field.h"
#include "shmem/section.h"
#include "shmem/test_sections.h"

namespace qv::testing {

struct FrameRingShape {
  int64_t slots = 3;
  uint32_t width = 8;
  uint32_t height = 4;
  uint64_t section_bytes = 0;  // 0: exactly what the layout needs
};

class FrameRingFixture {
 public:
  explicit FrameRingFixture(FrameRingShape shape = {})
      : session_id_(UniqueSessionId()), name_("Local\\qvdesk_capture_" + session_id_) {
    Create(shape);
  }
  ~FrameRingFixture() { (void)shmem::UnlinkSection(name_); }
  FrameRingFixture(const FrameRingFixture&) = delete;
  FrameRingFixture& operator=(const FrameRingFixture&) = delete;

  // Creates the section anew under the same name, as the desk does after a resize. A reader
  // that still maps the old section keeps it.
  void Create(FrameRingShape shape) {
    shape_ = shape;
    uint64_t bytes = shape.section_bytes != 0
                         ? shape.section_bytes
                         : shmem::FrameRingBytes(uint64_t(shape.slots), shape.width, shape.height);
    auto section = shmem::CreateSection(name_, bytes);
    if (!section) std::abort();
    section_ = std::move(*section);
    if (bytes < shmem::kFrameControlSize) return;
    shmem::FrameOutputControl& c = control();
    c.Magic = shmem::kFrameMagic;
    c.Version = 1;
    c.BufferSize = shape.slots;
    c.FrameWidth = shape.width;
    c.FrameHeight = shape.height;
  }

  const std::string& name() const { return name_; }
  const std::string& session_id() const { return session_id_; }
  const FrameRingShape& shape() const { return shape_; }
  uint8_t* bytes() const { return section_.data(); }
  size_t size() const { return section_.size(); }

  shmem::FrameOutputControl& control() const {
    return *reinterpret_cast<shmem::FrameOutputControl*>(bytes());
  }
  shmem::FrameSlotHeader& slot(uint64_t i) const {
    return *reinterpret_cast<shmem::FrameSlotHeader*>(bytes() + shmem::SlotHeaderOffset(i));
  }
  uint64_t FrameBytes() const { return uint64_t{shape_.width} * shape_.height * 4; }
  uint64_t FrameOffset(uint64_t slot) const {
    return shmem::SlotHeaderOffset(uint64_t(shape_.slots)) + slot * FrameBytes();
  }

  // The byte every pixel byte of frame n holds.
  static uint8_t PixelByte(int64_t n) { return uint8_t(n * 37 + 11); }

  // Writes frame n into slot n mod N and publishes it: WriteIndex and FramesProduced = n + 1.
  void PublishFrame(int64_t n, std::span<const shmem::DirtyRectInfo> rects = {},
                    uint16_t diff_flags = 0) {
    uint64_t index = uint64_t(n) % uint64_t(shape_.slots);
    uint64_t offset = FrameOffset(index);
    std::memset(bytes() + offset, PixelByte(n), FrameBytes());
    shmem::FrameSlotHeader header{};
    header.Magic = shmem::kFrameMagic;
    header.Width = shape_.width;
    header.Height = shape_.height;
    header.Stride = shape_.width * 4;
    header.DataSize = uint32_t(FrameBytes());
    header.DataOffset = offset;
    header.RectCount = uint16_t(rects.size());
    header.DiffFlags = diff_flags;
    if (!rects.empty()) {  // an empty span may have no data to copy from
      std::copy_n(rects.begin(), std::min<size_t>(rects.size(), shmem::kMaxDirtyRects),
                  header.Rects);
    }
    std::memcpy(&slot(index), &header, sizeof header);
    QV_MAPPED_FIELD(bytes(), shmem::FrameOutputControl, FramesProduced).store(n + 1);
    QV_MAPPED_FIELD(bytes(), shmem::FrameOutputControl, WriteIndex)
        .store(n + 1, std::memory_order_release);
  }

  // Wakes the readers that sleep on the ring, as a desk does after each publication.
  void Wake() const { shmem::WakeWaiters(bytes() + shmem::kFrameWakeWordOffset); }

 private:
  std::string session_id_;
  std::string name_;
  FrameRingShape shape_;
  shmem::Mapping section_;
};

}  // namespace qv::testing
