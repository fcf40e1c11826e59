// Small owners and helpers for GStreamer and GLib objects, private to the adapter.
// Thread-safety: the helpers are safe from any thread; an owner is used by one thread at a time.
#pragma once

#include <gst/gst.h>
#include <gst/sdp/sdp.h>

#include <memory>
#include <string>
#include <string_view>

namespace qv::rtc::webrtc::internal {

// The adapter's GStreamer debug category: GST_DEBUG=qvwebrtc:5 shows its state changes.
GST_DEBUG_CATEGORY_EXTERN(qv_webrtc_debug);

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct CapsUnref {
  void operator()(GstCaps* caps) const {
    if (caps) gst_caps_unref(caps);
  }
};
using CapsPtr = std::unique_ptr<GstCaps, CapsUnref>;

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct SdpMessageFree {
  void operator()(GstSDPMessage* message) const {
    if (message) gst_sdp_message_free(message);
  }
};
using SdpMessagePtr = std::unique_ptr<GstSDPMessage, SdpMessageFree>;

// Initialises GStreamer and the debug category once per process.
void EnsureGstInitialized();

// The parsed message, or null when GStreamer cannot parse the text.
SdpMessagePtr ParseSdpMessage(std::string_view text);

std::string SdpText(const GstSDPMessage* message);

// The message of an error, freeing it; "unknown error" for none.
std::string TakeErrorMessage(GError* error);

// The name of the factory that made the element ("nicesrc", "clocksync"...); empty when none.
std::string FactoryName(GstElement* element);

// A signal handler whose user data is a heap-held weak pointer, freed with the handler, so a
// handler that runs while its owner is being destroyed finds the owner gone instead of freed.
template <class T>
gulong ConnectWeak(gpointer instance, const char* signal, GCallback callback,
                   const std::shared_ptr<T>& owner) {
  return g_signal_connect_data(
      instance, signal, callback, new std::weak_ptr<T>(owner),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<T>*>(data); },
      GConnectFlags(0));
}

template <class T>
std::shared_ptr<T> LockWeak(gpointer data) {
  return static_cast<std::weak_ptr<T>*>(data)->lock();
}

}  // namespace qv::rtc::webrtc::internal
