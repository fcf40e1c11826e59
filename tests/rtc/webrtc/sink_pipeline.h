// A pipeline for tests of what the media chain's elements make of samples: gst_parse text with an
// "appsrc name=src" that the test feeds and an "appsink name=sink" whose buffers are kept.
// One thread drives it; the sink's streaming thread only adds to the copies.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qv::rtc::webrtc::internal {

class SinkPipeline {
 public:
  // Parses description (a failure fails the test, and the pipeline is then null).
  explicit SinkPipeline(const std::string& description);
  ~SinkPipeline();
  SinkPipeline(const SinkPipeline&) = delete;
  SinkPipeline& operator=(const SinkPipeline&) = delete;

  GstElement* pipeline() const { return pipeline_; }
  void Play();
  void Push(std::span<const uint8_t> data, GstClockTime pts, GstClockTime duration);
  // Ends the stream, waits (up to 10 s) until it has gone through, and returns what the sink
  // received, one buffer each.
  std::vector<GstBuffer*> Finish();

 private:
  // Copied on the streaming thread that wrote them: GLib's own locks, which hand a sample to a
  // puller, are invisible to ThreadSanitizer, ours are not.
  static GstFlowReturn Take(GstElement* sink, gpointer self);

  GstElement* pipeline_ = nullptr;
  std::mutex mu_;
  std::vector<std::vector<uint8_t>> copies_;  // guarded by mu_
};

}  // namespace qv::rtc::webrtc::internal
