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
  QV_ASSIGN_OR_RETURN(auto screens, videoService_.Screens());
  if (screens.empty()) return Fail("No available screens");
  if (screen < 0 || static_cast<size_t>(screen) >= screens.size()) screen = 0;
  QV_ASSIGN_OR_RETURN(auto grabber,
                      videoService_.CreateScreenGrabber(screens[static_cast<size_t>(screen)], fps));
  return newRemoteScreenPeerConnWithProfile(stunServers_, std::move(grabber), encodingService_,
                                            profile, options_);
}

}  // namespace qv::rtc
