/*
 * Copies an SDP text line by line and leaves out the candidate lines whose address ends in
 * ".local". Each line is judged without its line ending but copied with it, so what is kept stays
 * byte for byte the same.
 */
#include "rtc/webrtc/internal/mdns_candidates.h"

#include <algorithm>
#include <cctype>

namespace qv::rtc::webrtc::internal {
namespace {

bool EndsWithLocal(std::string_view address) {
  constexpr std::string_view kSuffix = ".local";
  // A bare ".local" has no name in front of it and does not count.
  if (address.size() <= kSuffix.size()) return false;
  return std::ranges::equal(address.substr(address.size() - kSuffix.size()), kSuffix,
                            [](char a, char b) { return std::tolower(a) == b; });
}

// "a=candidate:<foundation> <component> <transport> <priority> <address> <port> typ ..."
bool IsMdnsCandidate(std::string_view line) {
  constexpr std::string_view kPrefix = "a=candidate:";
  if (!line.starts_with(kPrefix)) return false;
  line.remove_prefix(kPrefix.size());
  // Skips four space-separated fields: "1 1 udp 99 ab.local 5000 typ host" becomes "ab.local 5000
  // typ host". A line with fewer fields is kept in the SDP.
  for (int field = 0; field < 4; ++field) {
    size_t space = line.find(' ');
    if (space == std::string_view::npos) return false;
    line.remove_prefix(space + 1);
  }
  return EndsWithLocal(line.substr(0, line.find(' ')));
}

}  // namespace

std::string WithoutMdnsCandidates(std::string_view sdp) {
  std::string out;
  out.reserve(sdp.size());
  while (!sdp.empty()) {
    size_t end = sdp.find('\n');
    std::string_view line = sdp.substr(0, end == std::string_view::npos ? sdp.size() : end + 1);
    std::string_view content = line.substr(0, line.find_first_of("\r\n"));
    if (!IsMdnsCandidate(content)) out += line;
    sdp.remove_prefix(line.size());
  }
  return out;
}

}  // namespace qv::rtc::webrtc::internal
