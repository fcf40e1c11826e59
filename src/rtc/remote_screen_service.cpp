#include "rtc/remote_screen_service.h"

#include <utility>

namespace qv::rtc {

RemoteScreenService::RemoteScreenService(std::vector<std::string> stunServers,
                                         capture::Service& videoService,
                                         const encoders::Service& encodingService,
                                         ConnectionOptions options)
    : stunServers_(std::move(stunServers)),
      videoService_(videoService),
      encodingService_(encodingService),
      options_(std::move(options)) {}

Result<std::unique_ptr<RemoteScreenConnection>>
RemoteScreenService::CreateRemoteScreenConnectionWithProfile(int screen, int fps,
                                                             const std::string& profile) {
  auto screens = videoService_.Screens();
  if (!screens) return std::unexpected(std::move(screens).error());
  if (screens->empty()) return Fail("No available screens");
  if (screen < 0 || static_cast<size_t>(screen) >= screens->size()) screen = 0;
  auto grabber = videoService_.CreateScreenGrabber((*screens)[static_cast<size_t>(screen)], fps);
  if (!grabber) return std::unexpected(std::move(grabber).error());
  return newRemoteScreenPeerConnWithProfile(stunServers_, std::move(*grabber), encodingService_,
                                            profile, options_);
}

}  // namespace qv::rtc
