/*
 * Edits SDP text one section at a time. EditSections cuts the text into the session part and one
 * section per "m=" line, and a callback appends the lines to keep, change or add. RewriteAnswer
 * makes two passes: the first names tracks and drops feedback, the second states the message size
 * in the first one's output. Sections are views into the input, so that text must outlive the
 * pass, while output lines are owned copies.
 */
#include "rtc/webrtc/internal/answer_rewrite.h"

#include <algorithm>
#include <functional>

#include "common/strings.h"

namespace qv::rtc::webrtc::internal {
namespace {

using Section = std::vector<std::string_view>;
using Lines = std::vector<std::string>;

// Splits the text into sections (the session part, then one per "m=" line), lets edit turn each
// into output lines and joins them with the text's own line end.
std::string EditSections(std::string_view sdp,
                         const std::function<void(const Section&, Lines&)>& edit) {
  // A single CRLF anywhere makes the whole output use CRLF; each input line is stripped of its own
  // end first, so mixed input comes out uniform.
  std::string_view line_end = sdp.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  Lines out;
  Section section;
  while (!sdp.empty()) {
    size_t end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("m=") && !section.empty()) {
      edit(section, out);
      section.clear();
    }
    if (!line.empty()) section.push_back(line);
    if (end == std::string_view::npos) break;
    sdp.remove_prefix(end + 1);
  }
  // No "m=" line follows the last section, so it is handed over here; empty input still gives one
  // call with an empty section.
  edit(section, out);
  std::string text;
  for (const std::string& line : out) {
    text += line;
    text += line_end;
  }
  return text;
}

// The feedback type of an "a=rtcp-fb:" line; empty for other lines.
std::string_view FeedbackType(std::string_view line) {
  if (!line.starts_with("a=rtcp-fb:")) return {};
  size_t space = line.find(' ');
  return space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
}

// A section that negotiated RTX answers the browser's NACKs; any other does not.
bool Retransmits(const Section& section) {
  return std::ranges::any_of(section, [](std::string_view line) {
    return line.starts_with("a=rtpmap:") && line.find(" rtx/") != std::string_view::npos;
  });
}

bool IsUnwantedFeedback(std::string_view line, bool retransmits) {
  if (line.starts_with("a=extmap:")) {
    return line.find("transport-wide-cc") != std::string_view::npos;
  }
  std::string_view type = FeedbackType(line);
  // Compares the whole rest of the line, so "a=rtcp-fb:96 nack pli" has the type "nack pli" and
  // stays even where plain "nack" goes.
  return type == "goog-remb" || type == "transport-cc" || (type == "nack" && !retransmits);
}

const SenderIdentity* SenderOfSection(const Section& section,
                                      const std::vector<SenderIdentity>& senders) {
  for (const SenderIdentity& sender : senders) {
    // The trailing space keeps SSRC 12 from matching a line that starts with "a=ssrc:123 ".
    std::string prefix = Sprintf("a=ssrc:%u ", sender.ssrc);
    for (std::string_view line : section) {
      if (line.starts_with(prefix)) return &sender;
    }
  }
  return nullptr;
}

void NameTrackAndDropFeedback(const Section& section, const std::vector<SenderIdentity>& senders,
                              Lines& out) {
  const SenderIdentity* sender = SenderOfSection(section, senders);
  std::string msid =
      sender ? Sprintf("msid:%s %s", sender->stream_id.c_str(), sender->track_id.c_str()) : "";
  bool msid_written = false;
  const bool retransmits = Retransmits(section);
  for (std::string_view line : section) {
    if (IsUnwantedFeedback(line, retransmits)) continue;
    if (sender && line.starts_with("a=msid:")) continue;
    if (sender && line.starts_with("a=ssrc:")) {
      // The section-level name goes in once, ahead of the first SSRC line; the old "a=msid:" lines
      // were skipped above, so no second name remains.
      if (!msid_written) out.push_back("a=" + msid);
      msid_written = true;
      size_t attribute = line.find(" msid:");
      if (attribute != std::string_view::npos) {
        // Keeps the text up to and including the space: "a=ssrc:5 msid:x y" becomes "a=ssrc:5 "
        // plus the new msid.
        out.push_back(std::string(line.substr(0, attribute + 1)) + msid);
        continue;
      }
    }
    out.emplace_back(line);
  }
}

void SetMaxMessageSize(const Section& section, int size, Lines& out) {
  for (std::string_view line : section) {
    // Old sizes are dropped wherever they stand, and the new one is written right after
    // "a=sctp-port:", so sections without that line gain none.
    if (line.starts_with("a=max-message-size:")) continue;
    out.emplace_back(line);
    if (line.starts_with("a=sctp-port:")) out.push_back(Sprintf("a=max-message-size:%d", size));
  }
}

}  // namespace

std::string RewriteAnswer(std::string_view sdp, const std::vector<SenderIdentity>& senders) {
  std::string named = EditSections(sdp, [&](const Section& section, Lines& out) {
    NameTrackAndDropFeedback(section, senders, out);
  });
  return WithMaxMessageSize(named, kReceiveLimit);
}

std::string WithMaxMessageSize(std::string_view sdp, int size) {
  return EditSections(
      sdp, [&](const Section& section, Lines& out) { SetMaxMessageSize(section, size, out); });
}

}  // namespace qv::rtc::webrtc::internal
