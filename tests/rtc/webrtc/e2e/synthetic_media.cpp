/*
 * Encodes a drawn picture at 30 frames a second and a sine tone in 20 ms packets, and writes both
 * to their sample tracks. Start launches one thread for each, and each thread creates, uses and
 * frees its own encoder. The threads share only the running flag and the atomic counters with the
 * rest of the object, while a key-frame request is a flag that the video loop picks up at its next
 * frame. Destruction clears the running flag and waits for both loops to end.
 */
#include "rtc/webrtc/e2e/synthetic_media.h"

#include <opus/opus.h>
#include <x264.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace qv::rtc::webrtc::e2e {
namespace {

constexpr int kFps = 30;
// Integer division gives 33,333,333 ns.
constexpr auto kFrameDuration = std::chrono::nanoseconds(1'000'000'000 / kFps);
constexpr auto kPacketDuration = std::chrono::milliseconds(20);

// The caller owns the returned encoder and must close it.
x264_t* OpenEncoder(int width, int height) {
  x264_param_t param;
  // The zerolatency tuning turns off lookahead and B-frames, so a picture's data comes out of the
  // same call that takes it in.
  x264_param_default_preset(&param, "ultrafast", "zerolatency");
  param.i_width = width;
  param.i_height = height;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = kFps;
  param.i_fps_den = 1;
  param.b_annexb = 1;
  // Puts SPS and PPS in front of each key frame, which is where ParameterSets looks for them.
  param.b_repeat_headers = 1;
  // That is 1800 frames, so without a request the next key frame comes after a minute at the
  // latest.
  param.i_keyint_max = kFps * 60;  // key frames only on request after the first
  param.rc.i_rc_method = X264_RC_ABR;
  param.rc.i_bitrate = 1000;
  param.i_log_level = X264_LOG_WARNING;
  // The profile goes last because it restricts the settings made before it.
  x264_param_apply_profile(&param, "baseline");
  return x264_encoder_open(&param);
}

// A gradient with a bright square that moves, so every frame differs.
void Paint(x264_picture_t& picture, int width, int height, int n) {
  uint8_t* y = picture.img.plane[0];
  int stride = picture.img.i_stride[0];
  // Width and height must be greater than 64, or the remainder has no valid divisor. At 640x480,
  // frame 100 puts the square at column 700 % 576 = 124 and row 300 % 416 = 300.
  int bx = (n * 7) % (width - 64);
  int by = (n * 3) % (height - 64);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      bool square = col >= bx && col < bx + 64 && row >= by && row < by + 64;
      // The mask keeps the gradient at 127 or below, so the square at 235 stands out.
      y[row * stride + col] = square ? 235 : static_cast<uint8_t>((col + row + n) & 0x7f);
    }
  }
  // In I420 the two colour planes have half the width and height, and 128 is neutral, which leaves
  // the picture grey.
  for (int plane = 1; plane < 3; ++plane) {
    for (int row = 0; row < height / 2; ++row) {
      uint8_t* line = picture.img.plane[plane] + row * picture.img.i_stride[plane];
      for (int col = 0; col < width / 2; ++col) line[col] = 128;
    }
  }
}

// The leading SPS and PPS units of an access unit (x264 lays its units out back to back).
std::span<const uint8_t> ParameterSets(const x264_nal_t* nals, int count) {
  // Adding up the sizes works because the units are contiguous; the sum stops at the first unit of
  // another type. There must be at least one unit, and the span points into the encoder's memory,
  // valid only until the next encode call.
  size_t size = 0;
  for (int i = 0; i < count && (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS); ++i) {
    size += static_cast<size_t>(nals[i].i_payload);
  }
  return {nals[0].p_payload, size};
}

}  // namespace

SyntheticMedia::SyntheticMedia(std::shared_ptr<SampleTrack> video,
                               std::shared_ptr<SampleTrack> audio, int width, int height,
                               bool withhold_first_key_frame)
    : video_(std::move(video)),
      audio_(std::move(audio)),
      width_(width),
      height_(height),
      withhold_first_key_frame_(withhold_first_key_frame) {}

SyntheticMedia::~SyntheticMedia() {
  // The flag must be cleared before joining, or the loops would not end. The threads are not
  // joinable if Start was never called.
  running_ = false;
  if (video_thread_.joinable()) video_thread_.join();
  if (audio_thread_.joinable()) audio_thread_.join();
}

void SyntheticMedia::Start() {
  // Only the first call gets past this; assigning to a std::thread that is still running would end
  // the program.
  if (running_.exchange(true)) return;
  video_thread_ = std::thread([this] { RunVideo(); });
  audio_thread_ = std::thread([this] { RunAudio(); });
}

void SyntheticMedia::RunVideo() {
  x264_t* encoder = OpenEncoder(width_, height_);
  x264_picture_t picture;
  x264_picture_alloc(&picture, X264_CSP_I420, width_, height_);
  auto due = std::chrono::steady_clock::now();
  bool withheld = false;
  // The due time advances by a fixed step, also after continue, so encoding time does not add up
  // to drift. After a stall, overdue frames follow without sleeping until the schedule is met.
  for (int n = 0; running_; ++n, due += kFrameDuration) {
    std::this_thread::sleep_until(due);
    Paint(picture, width_, height_, n);
    picture.i_pts = n;
    // Reading and clearing in one step keeps a request that arrives during encoding for the next
    // frame. Several requests before one frame yield a single key frame.
    picture.i_type = key_frame_requested_.exchange(false) ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    int size = x264_encoder_encode(encoder, &nals, &count, &picture, &out);
    // Zero means no output for this picture and a negative value an error; either way there is
    // nothing to write.
    if (size <= 0) continue;
    std::span<const uint8_t> access_unit(nals[0].p_payload, static_cast<size_t>(size));
    if (out.b_keyframe && withhold_first_key_frame_ && !withheld) {
      // Only the parameter sets go out: the packetiser needs them, the browser gets no picture.
      withheld = true;
      access_unit = ParameterSets(nals, count);
    } else if (out.b_keyframe) {
      ++counters_.key_frames;
    }
    if (!video_->WriteSample(access_unit, kFrameDuration)) ++counters_.write_errors;
    // Counts failed writes and the withheld key frame's parameter sets too; the withheld frame is
    // left out of key_frames.
    ++counters_.video_frames;
  }
  x264_picture_clean(&picture);
  x264_encoder_close(encoder);
}

void SyntheticMedia::RunAudio() {
  int error = 0;
  OpusEncoder* encoder = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
  // At 48 kHz, 20 ms is 960 samples per channel, interleaved for two channels.
  std::vector<opus_int16> pcm(960 * 2);
  std::vector<unsigned char> packet(1500);
  double phase = 0;
  auto due = std::chrono::steady_clock::now();
  // If the encoder could not be created, the loop does not run and no audio is sent.
  for (; running_ && encoder; due += kPacketDuration) {
    std::this_thread::sleep_until(due);
    for (size_t i = 0; i < 960; ++i) {
      auto sample = static_cast<opus_int16>(6000 * std::sin(phase));
      // The phase carries over between packets, so the tone has no jumps at their borders; one
      // period takes about 109 samples.
      phase += 2 * M_PI * 440 / 48000;
      pcm[2 * i] = pcm[2 * i + 1] = sample;
    }
    // The frame size is given per channel, so it is 960 and not the buffer's 1920.
    int length = opus_encode(encoder, pcm.data(), 960, packet.data(),
                             static_cast<opus_int32>(packet.size()));
    if (length <= 0) continue;
    std::span<const uint8_t> bytes(packet.data(), static_cast<size_t>(length));
    if (!audio_->WriteSample(bytes, kPacketDuration)) ++counters_.write_errors;
    ++counters_.audio_packets;
  }
  if (encoder) opus_encoder_destroy(encoder);
}

}  // namespace qv::rtc::webrtc::e2e
