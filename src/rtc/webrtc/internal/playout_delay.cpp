/*
 * Finds the id an offer gives the playout-delay extension, and supplies the element that writes
 * the extension into RTP packets. The element's GObject type is registered when the first one is
 * created, and ClassInit then installs the functions through which GStreamer asks for the size and
 * the bytes. AddPlayoutDelay sets the id on a new element before it hands it to the payloader.
 */
#include "rtc/webrtc/internal/playout_delay.h"

#include <gst/rtp/gstrtpbasepayload.h>
#include <gst/rtp/gstrtphdrext.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace qv::rtc::webrtc::internal {
namespace {

constexpr int64_t kUnitMs = 10;
constexpr int64_t kLargestField = 0xFFF;
constexpr gsize kSize = 3;

// The parent comes first, as GObject needs to treat a pointer to this struct as one to its base.
// There are no fields of its own, because the written delays are constant.
struct QvPlayoutDelay {
  GstRTPHeaderExtension parent;
};
struct QvPlayoutDelayClass {
  GstRTPHeaderExtensionClass parent_class;
};

GstRTPHeaderExtensionFlags SupportedFlags(GstRTPHeaderExtension*) {
  return static_cast<GstRTPHeaderExtensionFlags>(GST_RTP_HEADER_EXTENSION_ONE_BYTE |
                                                 GST_RTP_HEADER_EXTENSION_TWO_BYTE);
}

gsize MaxSize(GstRTPHeaderExtension*, const GstBuffer*) { return kSize; }

gssize Write(GstRTPHeaderExtension*, const GstBuffer*, GstRTPHeaderExtensionFlags, GstBuffer*,
             guint8* data, gsize size) {
  // A negative result reports failure to the caller; nothing is written to a buffer that is too
  // short.
  if (size < kSize) return -1;
  const std::array<uint8_t, 3> bytes =
      PlayoutDelayBytes(std::chrono::milliseconds(0), std::chrono::milliseconds(0));
  std::memcpy(data, bytes.data(), kSize);
  return static_cast<gssize>(kSize);
}

// The agent only sends; what a peer might send back is ignored.
gboolean Read(GstRTPHeaderExtension*, GstRTPHeaderExtensionFlags, const guint8*, gsize,
              GstBuffer*) {
  return TRUE;
}

void ClassInit(gpointer klass, gpointer) {
  auto* ext_class = static_cast<GstRTPHeaderExtensionClass*>(klass);
  ext_class->get_supported_flags = SupportedFlags;
  ext_class->get_max_size = MaxSize;
  ext_class->write = Write;
  ext_class->read = Read;
  gst_element_class_set_static_metadata(
      GST_ELEMENT_CLASS(klass), "Playout delay", "Network/Extension/RTPHeader",
      "Asks the receiver to render at once (min = max = 0)", "qvwebrtc");
  gst_rtp_header_extension_class_set_uri(ext_class, std::string(kPlayoutDelayUri).c_str());
}

GType PlayoutDelayType() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // type name is never registered twice.
  static const GType type = g_type_register_static_simple(
      GST_TYPE_RTP_HEADER_EXTENSION, "QvPlayoutDelayExtension", sizeof(QvPlayoutDelayClass),
      ClassInit, sizeof(QvPlayoutDelay), nullptr, static_cast<GTypeFlags>(0));
  return type;
}

uint16_t Field(std::chrono::milliseconds delay) {
  // Rounds down to whole units and clamps: 25 ms gives 2, a negative delay 0, and 50000 ms gives
  // 4095 instead of 5000, which would not fit in 12 bits.
  return static_cast<uint16_t>(std::clamp<int64_t>(delay.count() / kUnitMs, 0, kLargestField));
}

// "<id>[/<direction>] <uri>[ <attributes>]" -> the id when the uri is the extension's.
std::optional<uint8_t> IdOf(std::string_view extmap) {
  size_t space = extmap.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view uri = extmap.substr(space + 1);
  uri = uri.substr(0, uri.find(' '));
  if (uri != kPlayoutDelayUri) return std::nullopt;
  std::string_view number = extmap.substr(0, std::min(space, extmap.find('/')));
  unsigned id = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id);
  // The whole text must be a number: "3x" stops before the end and is refused, as is an empty id.
  if (error != std::errc() || end != number.data() + number.size()) return std::nullopt;
  if (id < 1 || id > 255 || id == 15) return std::nullopt;
  return static_cast<uint8_t>(id);
}

}  // namespace

std::array<uint8_t, 3> PlayoutDelayBytes(std::chrono::milliseconds min,
                                         std::chrono::milliseconds max) {
  const uint16_t lo = Field(min);
  const uint16_t hi = Field(max);
  // The middle byte holds the low four bits of min and the high four of max. With 100 ms and 400
  // ms, lo is 0x00A and hi is 0x028, giving 00 A0 28.
  return {static_cast<uint8_t>(lo >> 4), static_cast<uint8_t>(((lo & 0xF) << 4) | (hi >> 8)),
          static_cast<uint8_t>(hi & 0xFF)};
}

std::optional<uint8_t> PlayoutDelayExtensionId(const MediaDescription& media) {
  for (const SdpAttribute& attribute : media.attributes) {
    if (attribute.key != "extmap") continue;
    // An extmap with another uri or an unusable id does not end the search; the first usable one
    // wins.
    if (std::optional<uint8_t> id = IdOf(attribute.value)) return id;
  }
  return std::nullopt;
}

GstElement* NewPlayoutDelayExtension(uint8_t id) {
  auto* ext = static_cast<GstRTPHeaderExtension*>(g_object_new(PlayoutDelayType(), nullptr));
  gst_rtp_header_extension_set_id(ext, id);
  return GST_ELEMENT(ext);
}

bool AddPlayoutDelay(GstBin* chain, uint8_t id) {
  GValue item = G_VALUE_INIT;
  GstIterator* it = gst_bin_iterate_elements(chain);
  GstElement* payloader = nullptr;
  while (!payloader && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    auto* element = static_cast<GstElement*>(g_value_get_object(&item));
    // Takes a reference of its own, since resetting the item below drops the one the iterator
    // gave.
    if (GST_IS_RTP_BASE_PAYLOAD(element)) payloader = GST_ELEMENT(gst_object_ref(element));
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  if (!payloader) return false;
  GstElement* ext = NewPlayoutDelayExtension(id);
  // Turns the floating reference into one owned here, which the unref after the signal gives back.
  gst_object_ref_sink(ext);
  g_signal_emit_by_name(payloader, "add-extension", ext);
  gst_object_unref(ext);
  gst_object_unref(payloader);
  return true;
}

}  // namespace qv::rtc::webrtc::internal
