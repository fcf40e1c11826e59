// A control::Session that records what the controller asked of it. Not thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/point.h"
#include "rtc/control/session.h"

namespace qv::rtc::control {

class FakeSession final : public Session {
 public:
  const void* Identity() override { return this; }
  Point WindowSize() const override { return window; }
  Point VideoSize() const override { return video; }
  void RequestKeyFrame() override { ++keyFrames; }
  Status ClosePeerConnection() override {
    ++closes;
    return {};
  }
  std::function<void()> LostConnectionCallback() override { return lost; }
  void CountCommand(std::string_view command) override { commands.emplace_back(command); }

  Point window{1280, 720};
  Point video{1280, 720};
  int keyFrames = 0;
  int closes = 0;
  std::function<void()> lost;
  std::vector<std::string> commands;  // each message's, as counted
};

}  // namespace qv::rtc::control
