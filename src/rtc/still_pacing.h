// How the video streamer sends a screen that has stopped changing: the picture once more after a
// short pause, for the encoder to refine, and then a keep-alive now and then.
#pragma once

#include <chrono>

namespace qv::rtc {

struct StillPacing {
  // Well within half a second of the last change, with time left for the refined picture's
  // encode and its way to the browser, yet longer than the pauses of a moving screen.
  std::chrono::nanoseconds refineAfter = std::chrono::milliseconds(150);
  // Often enough that the browser sees a live stream and a lost packet is replaced in time.
  std::chrono::nanoseconds keepAlive = std::chrono::seconds(1);
  // Refinements at least this far apart: each is a whole picture (up to about 150 KB for a
  // dense page of text), so typing with short pauses must not send one at every pause. One that
  // comes too soon is put off, not dropped.
  std::chrono::nanoseconds refineEvery = std::chrono::seconds(1);
};

}  // namespace qv::rtc
