#include "rtc/webrtc/sink_pipeline.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>

#include "rtc/webrtc/internal/gst_util.h"

namespace qv::rtc::webrtc::internal {

SinkPipeline::SinkPipeline(const std::string& description) {
  EnsureGstInitialized();
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  EXPECT_NE(pipeline_, nullptr) << (error ? error->message : "");
  if (error) g_error_free(error);
  if (!pipeline_) return;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* s, gpointer self) { return Take(GST_ELEMENT(s), self); };
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
  gst_object_unref(sink);
}

SinkPipeline::~SinkPipeline() {
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gst_object_unref(pipeline_);
}

void SinkPipeline::Play() {
  if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_PLAYING);
}

void SinkPipeline::Push(std::span<const uint8_t> data, GstClockTime pts, GstClockTime duration) {
  if (!pipeline_) return;
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
  GstBuffer* buffer = gst_buffer_new_memdup(data.data(), data.size());
  GST_BUFFER_PTS(buffer) = pts;
  GST_BUFFER_DURATION(buffer) = duration;
  gst_app_src_push_buffer(GST_APP_SRC(src), buffer);
  gst_object_unref(src);
}

std::vector<GstBuffer*> SinkPipeline::Finish() {
  if (!pipeline_) return {};
  GstElement* src = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
  gst_app_src_end_of_stream(GST_APP_SRC(src));
  gst_object_unref(src);
  GstBus* bus = gst_element_get_bus(pipeline_);
  if (GstMessage* end = gst_bus_timed_pop_filtered(
          bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
    gst_message_unref(end);
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  std::vector<GstBuffer*> result;
  std::lock_guard lock(mu_);
  for (const auto& copy : copies_)
    result.push_back(gst_buffer_new_memdup(copy.data(), copy.size()));
  return result;
}

GstFlowReturn SinkPipeline::Take(GstElement* sink, gpointer self) {
  GstSample* sample = gst_app_sink_pull_sample(GST_APP_SINK(sink));
  if (!sample) return GST_FLOW_EOS;
  GstMapInfo map;
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    auto* pipeline = static_cast<SinkPipeline*>(self);
    std::lock_guard lock(pipeline->mu_);
    pipeline->copies_.emplace_back(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

}  // namespace qv::rtc::webrtc::internal
