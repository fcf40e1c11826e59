/*
 * Wraps GStreamer's one-time setup, SDP parsing and printing, and error and factory names in C++
 * types, so that callers need not free the C strings and messages themselves.
 */
#include "rtc/webrtc/internal/gst_util.h"

#include <mutex>

namespace qv::rtc::webrtc::internal {

GST_DEBUG_CATEGORY(qv_webrtc_debug);

void EnsureGstInitialized() {
  static std::once_flag once;
  std::call_once(once, [] {
    gst_init(nullptr, nullptr);
    // The debug category can be registered only after gst_init, so both share one call_once.
    GST_DEBUG_CATEGORY_INIT(qv_webrtc_debug, "qvwebrtc", 0, "Quorvex WebRTC adapter");
  });
}

SdpMessagePtr ParseSdpMessage(std::string_view text) {
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new(&message) != GST_SDP_OK) return nullptr;
  // Takes ownership before parsing, so a failed parse frees the message on return.
  SdpMessagePtr owned(message);
  auto* bytes = reinterpret_cast<const guint8*>(text.data());
  if (gst_sdp_message_parse_buffer(bytes, static_cast<guint>(text.size()), message) != GST_SDP_OK) {
    return nullptr;
  }
  return owned;
}

std::string SdpText(const GstSDPMessage* message) {
  GCharPtr text(gst_sdp_message_as_text(message));
  return text ? std::string(text.get()) : std::string();
}

std::string TakeErrorMessage(GError* error) {
  if (!error) return "unknown error";
  // Copies the text before the error is freed; the caller must not use the error afterwards.
  std::string message = error->message ? error->message : "unknown error";
  g_error_free(error);
  return message;
}

std::string FactoryName(GstElement* element) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory ? gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)) : "";
}

}  // namespace qv::rtc::webrtc::internal
