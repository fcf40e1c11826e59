// An offer as Chromium writes it (shortened to the payload types that matter), with the video
// and audio direction and the sections to include chosen by the test. It carries no ICE
// candidates, so a peer connection answering it only gathers and never sends a packet.
#pragma once

#include <string>

namespace qv::rtc::webrtc::testing {

// The defaults give a full offer with video, audio and data sections, so a test only sets the
// fields in which its offer differs.
struct OfferShape {
  std::string video_direction = "recvonly";  // "" leaves the video section out
  std::string audio_direction = "recvonly";  // "" leaves the audio section out
  bool data_channel = true;
  bool video_vp8 = true;        // false: H.264 only
  bool audio_opus = true;       // false: no Opus payload type
  bool audio_rejected = false;  // port 0, as a browser rejects a section
  bool playout_delay = true;    // the video section lists the playout-delay header extension
};

inline std::string ChromeOffer(const OfferShape& shape = {}) {
  std::string bundle = "a=group:BUNDLE";
  std::string sections;
  int mid = 0;
  auto common = [&](const char* media_line) {
    std::string text = media_line;
    text +=
        "c=IN IP4 0.0.0.0\r\n"
        "a=rtcp:9 IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:1mcS\r\n"
        "a=ice-pwd:+V3sycMOWb0LwkV/JaNGJEZX\r\n"
        "a=ice-options:trickle\r\n"
        "a=fingerprint:sha-256 01:05:04:5D:C6:51:15:64:47:DC:11:CC:44:FA:F1:7D:9E:6C:A9:64:97:"
        "52:A8:99:4F:63:BD:74:5E:65:13:30\r\n"
        "a=setup:actpass\r\n";
    text.append("a=mid:").append(std::to_string(mid)).append("\r\n");
    bundle.append(" ").append(std::to_string(mid++));
    return text;
  };
  if (!shape.video_direction.empty()) {
    sections +=
        common(shape.video_vp8 ? "m=video 9 UDP/TLS/RTP/SAVPF 96 97 102 103 104 107 108 109\r\n"
                               : "m=video 9 UDP/TLS/RTP/SAVPF 102 103 104 107 108 109\r\n");
    sections +=
        "a=extmap:4 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n";
    if (shape.playout_delay) {
      sections += "a=extmap:9 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n";
    }
    sections +=
        "a=" + shape.video_direction + "\r\n" +
        "a=rtcp-mux\r\n"
        "a=rtcp-rsize\r\n" +
        (shape.video_vp8 ? "a=rtpmap:96 VP8/90000\r\n"
                           "a=rtcp-fb:96 goog-remb\r\n"
                           "a=rtcp-fb:96 transport-cc\r\n"
                           "a=rtcp-fb:96 ccm fir\r\n"
                           "a=rtcp-fb:96 nack\r\n"
                           "a=rtcp-fb:96 nack pli\r\n"
                           "a=rtpmap:97 rtx/90000\r\n"
                           "a=fmtp:97 apt=96\r\n"
                         : "") +
        "a=rtpmap:102 H264/90000\r\n"
        "a=rtcp-fb:102 goog-remb\r\n"
        "a=rtcp-fb:102 transport-cc\r\n"
        "a=rtcp-fb:102 ccm fir\r\n"
        "a=rtcp-fb:102 nack\r\n"
        "a=rtcp-fb:102 nack pli\r\n"
        "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f\r\n"
        "a=rtpmap:103 rtx/90000\r\n"
        "a=fmtp:103 apt=102\r\n"
        "a=rtpmap:104 H264/90000\r\n"
        "a=fmtp:104 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f\r\n"
        "a=rtpmap:107 rtx/90000\r\n"
        "a=fmtp:107 apt=104\r\n"
        "a=rtpmap:108 H264/90000\r\n"
        "a=rtcp-fb:108 nack pli\r\n"
        "a=fmtp:108 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f\r\n"
        "a=rtpmap:109 rtx/90000\r\n"
        "a=fmtp:109 apt=108\r\n";
  }
  if (!shape.audio_direction.empty()) {
    const std::string port = shape.audio_rejected ? "0" : "9";
    const std::string formats = shape.audio_opus ? "111 63 0" : "0";
    sections += common(("m=audio " + port + " UDP/TLS/RTP/SAVPF " + formats + "\r\n").c_str());
    sections += "a=" + shape.audio_direction + "\r\n" + "a=rtcp-mux\r\n" +
                (shape.audio_opus ? "a=rtpmap:111 opus/48000/2\r\n"
                                    "a=rtcp-fb:111 transport-cc\r\n"
                                    "a=fmtp:111 minptime=10;useinbandfec=1\r\n"
                                  : "") +
                "a=rtpmap:63 red/48000/2\r\n"
                "a=fmtp:63 111/111\r\n"
                "a=rtpmap:0 PCMU/8000\r\n";
  }
  if (shape.data_channel) {
    sections += common("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n");
    sections += "a=sctp-port:5000\r\na=max-message-size:262144\r\n";
  }
  return "v=0\r\n"
         "o=- 1920340513410644801 2 IN IP4 127.0.0.1\r\n"
         "s=-\r\n"
         "t=0 0\r\n" +
         bundle + "\r\n" +
         "a=extmap-allow-mixed\r\n"
         "a=msid-semantic: WMS\r\n" +
         sections;
}

}  // namespace qv::rtc::webrtc::testing
