#include "encoders/h264_repeat.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace qv::encoders {
namespace {

constexpr int kNalSlice = 1;
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kSliceTypeP = 5;  // every slice of the picture is P
constexpr int kNalRefIdcHigh = 2;

// Calls each(startCode, unit) for every NAL unit of an Annex B stream; unit holds the NAL
// header byte and the escaped payload. A unit never ends in a zero byte (its trailing bits end
// in a one), so a zero before a three-byte start code belongs to a four-byte one.
void ForEachNal(
    std::span<const uint8_t> s,
    const std::function<void(std::span<const uint8_t>, std::span<const uint8_t>)>& each) {
  std::vector<size_t> codes;  // where each 00 00 01 begins
  for (size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      codes.push_back(i);
      i += 2;
    }
  }
  auto prefixAt = [&](size_t code) { return code > 0 && s[code - 1] == 0 ? code - 1 : code; };
  for (size_t k = 0; k < codes.size(); ++k) {
    const size_t prefix = prefixAt(codes[k]), unit = codes[k] + 3;
    const size_t end = k + 1 < codes.size() ? std::max(unit, prefixAt(codes[k + 1])) : s.size();
    each(s.subspan(prefix, unit - prefix), s.subspan(unit, end - unit));
  }
}

// The payload without its emulation prevention bytes.
Bytes Unescape(std::span<const uint8_t> escaped) {
  Bytes rbsp;
  rbsp.reserve(escaped.size());
  int zeros = 0;
  for (uint8_t b : escaped) {
    if (zeros >= 2 && b == 3) {
      zeros = 0;
      continue;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    rbsp.push_back(b);
  }
  return rbsp;
}

void AppendEscaped(Bytes& out, std::span<const uint8_t> rbsp) {
  int zeros = 0;
  for (uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    zeros = b == 0 ? zeros + 1 : 0;
    out.push_back(b);
  }
}

class BitReader {
 public:
  explicit BitReader(std::span<const uint8_t> rbsp) : data_(rbsp) {}
  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  uint32_t U(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = v << 1 | Bit();
    return v;
  }
  uint32_t Ue() {
    int zeros = 0;
    while (ok_ && Bit() == 0) ++zeros;
    if (zeros > 31) ok_ = false;
    return ok_ ? (1u << zeros) - 1 + U(zeros) : 0;
  }
  int32_t Se() {
    const uint32_t k = Ue();
    return k % 2 == 1 ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
  }

 private:
  uint32_t Bit() {
    if (pos_ >= data_.size() * 8) {
      ok_ = false;
      return 0;
    }
    const uint32_t b = data_[pos_ / 8] >> (7 - pos_ % 8) & 1;
    ++pos_;
    return b;
  }
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class BitWriter {
 public:
  void U(int bits, uint32_t v) {
    for (int i = bits - 1; i >= 0; --i) Bit(v >> i & 1);
  }
  void Ue(uint64_t v) {
    const uint64_t code = v + 1;
    int bits = 0;
    while (code >> bits > 1) ++bits;
    U(bits, 0);
    for (int i = bits; i >= 0; --i) Bit(static_cast<uint32_t>(code >> i & 1));
  }
  // rbsp_trailing_bits: a one, then zeros to the byte's end.
  Bytes Finish() {
    Bit(1);
    while (used_ != 0) Bit(0);
    return std::move(bytes_);
  }

 private:
  void Bit(uint32_t b) {
    if (used_ == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<uint8_t>(b << (7 - used_));
    used_ = (used_ + 1) % 8;
  }
  Bytes bytes_;
  int used_ = 0;
};

bool SkipsScalingLists(int profile) {
  for (int high : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135}) {
    if (profile == high) return false;
  }
  return true;
}

}  // namespace

std::optional<RepeatPictures> RepeatPictures::FromHeaders(std::span<const uint8_t> annexB) {
  std::optional<Layout> sps, pps;
  ForEachNal(annexB, [&](std::span<const uint8_t>, std::span<const uint8_t> unit) {
    if (unit.empty()) return;
    const Bytes rbsp = Unescape(unit.subspan(1));
    BitReader r(rbsp);
    Layout l;
    if ((unit[0] & 0x1F) == kNalSps) {
      const auto profile = static_cast<int>(r.U(8));
      r.U(16);                                  // constraint flags, level
      r.Ue();                                   // seq_parameter_set_id
      if (!SkipsScalingLists(profile)) return;  // the high profiles' fields are not followed
      l.frameNumBits = static_cast<int>(r.Ue()) + 4;
      const bool pocType2 = r.Ue() == 2;
      const bool oneReference = r.Ue() == 1;
      r.U(1);  // gaps_in_frame_num_value_allowed_flag
      const int64_t widthMbs = r.Ue() + 1, heightMbs = r.Ue() + 1;
      const bool progressive = r.U(1) == 1;
      l.macroblocks = widthMbs * heightMbs;
      if (r.ok() && pocType2 && oneReference && progressive) sps = l;
    } else if ((unit[0] & 0x1F) == kNalPps) {
      l.ppsId = static_cast<int>(r.Ue());
      r.Ue();  // seq_parameter_set_id
      const bool cavlc = r.U(1) == 0;
      r.U(1);  // bottom_field_pic_order_in_frame_present_flag
      const bool oneSliceGroup = r.Ue() == 0;
      r.Ue();
      r.Ue();  // default reference counts: each repeat names its own
      const bool unweighted = r.U(1) == 0;
      r.U(2);
      r.Se();
      r.Se();
      r.Se();  // initial quantisers, chroma offset
      l.deblockingControl = r.U(1) == 1;
      r.U(1);  // constrained_intra_pred_flag
      const bool noRedundantPictures = r.U(1) == 0;
      if (r.ok() && cavlc && oneSliceGroup && unweighted && noRedundantPictures) pps = l;
    }
  });
  if (!sps || !pps) return std::nullopt;
  Layout layout = *sps;
  layout.ppsId = pps->ppsId;
  layout.deblockingControl = pps->deblockingControl;
  return RepeatPictures(layout);
}

Bytes RepeatPictures::Next() {
  const uint32_t frameNums = 1u << layout_.frameNumBits;
  lastFrameNum_ = (lastFrameNum_ + 1) % frameNums;
  shift_ = (shift_ + 1) % frameNums;
  BitWriter w;
  w.Ue(0);  // first_mb_in_slice
  w.Ue(kSliceTypeP);
  w.Ue(static_cast<uint64_t>(layout_.ppsId));
  w.U(layout_.frameNumBits, lastFrameNum_);
  w.U(1, 1);  // num_ref_idx_active_override_flag: one reference, the picture before
  w.Ue(0);
  w.U(1, 0);  // ref_pic_list_modification_flag_l0
  w.U(1, 0);  // adaptive_ref_pic_marking_mode_flag: the sliding window drops the oldest
  w.Ue(0);    // slice_qp_delta (se 0)
  if (layout_.deblockingControl) w.Ue(1);  // disable_deblocking_filter_idc: nothing to smooth
  w.Ue(static_cast<uint64_t>(layout_.macroblocks));  // mb_skip_run: every macroblock
  const Bytes rbsp = w.Finish();
  Bytes out = {0, 0, 0, 1, static_cast<uint8_t>(kNalRefIdcHigh << 5 | kNalSlice)};
  AppendEscaped(out, rbsp);
  return out;
}

Bytes RepeatPictures::Follow(std::span<const uint8_t> picture) {
  const uint32_t frameNums = 1u << layout_.frameNumBits;
  Bytes out;
  out.reserve(picture.size() + 16);
  ForEachNal(picture, [&](std::span<const uint8_t> startCode, std::span<const uint8_t> unit) {
    out.insert(out.end(), startCode.begin(), startCode.end());
    const int type = unit.empty() ? 0 : unit[0] & 0x1F;
    if (type == kNalIdr) {
      lastFrameNum_ = 0;
      shift_ = 0;
    }
    if (type != kNalSlice || shift_ == 0) {
      out.insert(out.end(), unit.begin(), unit.end());
      return;
    }
    Bytes rbsp = Unescape(unit.subspan(1));
    BitReader r(rbsp);
    r.Ue();
    r.Ue();
    r.Ue();  // first_mb_in_slice, slice_type, pic_parameter_set_id
    const size_t at = r.position();
    const uint32_t frameNum = (r.U(layout_.frameNumBits) + shift_) % frameNums;
    for (int i = 0; i < layout_.frameNumBits; ++i) {
      const size_t bit = at + static_cast<size_t>(i);
      const auto mask = static_cast<uint8_t>(0x80 >> bit % 8);
      const bool one = frameNum >> (layout_.frameNumBits - 1 - i) & 1;
      rbsp[bit / 8] = static_cast<uint8_t>(one ? rbsp[bit / 8] | mask : rbsp[bit / 8] & ~mask);
    }
    if ((unit[0] >> 5 & 3) != 0) lastFrameNum_ = frameNum;
    out.push_back(unit[0]);
    AppendEscaped(out, rbsp);
  });
  return out;
}

}  // namespace qv::encoders
