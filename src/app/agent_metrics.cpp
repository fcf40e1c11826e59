#include "app/agent_metrics.h"

namespace qv::app {

AgentMetrics::AgentMetrics() {
  MetricsRegistry& r = registry;
  r.Add("qv_agent_sessions_total", "Sessions whose media started (the peer connection connected).",
        media.sessionsStarted);
  r.Add("qv_agent_sessions_ended_total", "Sessions that started and have closed since.",
        media.sessionsEnded);
  r.Add("qv_agent_sessions_active", "Sessions streaming now.", media.sessionsActive);
  r.Add("qv_agent_video_frames_encoded_total", "Video pictures the encoders made.",
        media.framesEncoded);
  r.Add("qv_agent_video_encode_seconds", "Time one video encode took.", media.encodeSeconds);
  r.Add("qv_agent_video_frames_sent_total", "Video pictures sent on the track or the data channel.",
        media.framesSent);
  r.Add("qv_agent_video_frames_dropped_total",
        "Desk frames superseded by a newer one before the encoder took them.", media.framesDropped);
  r.Add("qv_agent_video_sent_bytes_total", "Encoded video bytes sent, before packetisation.",
        media.videoBytesSent);
  r.Add("qv_agent_video_key_frames_sent_total", "H.264 key frames (IDR pictures) sent.",
        media.keyFramesSent);
  r.Add("qv_agent_key_frame_requests_total",
        "Key frames the browser asked for (RTCP PLI or FIR, or the page's request_keyframe).",
        media.keyFrameRequests);
  r.Add("qv_agent_audio_frames_sent_total", "Opus packets sent (20 ms each; silence is not sent).",
        media.audioFramesSent);
  r.Add("qv_agent_audio_sent_bytes_total", "Opus bytes sent.", media.audioBytesSent);
  r.Add("qv_agent_rtt_seconds", "Round trip from the browser's last RTCP receiver report.",
        media.roundTripSeconds);
  r.Add("qv_agent_packet_loss_ratio",
        "Fraction of video packets lost in the browser's last RTCP receiver report.",
        media.packetLossRatio);
  r.Add("qv_agent_control_messages_total",
        "Control-channel messages received, by command (any other as \"other\").",
        media.controlMessages);
}

}  // namespace qv::app
