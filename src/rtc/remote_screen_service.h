// The remote screen service: creates a screen grabber and a RemoteScreenPeerConn per request.
// It keeps no per-session state; the video provider and the encoder service are borrowed and
// must outlive the service and every connection it made.
//
// Thread-safety: CreateRemoteScreenConnectionWithProfile may run on many threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "capture/video_provider.h"
#include "encoders/service.h"
#include "rtc/connection.h"
#include "rtc/peer_conn.h"

namespace qv::rtc {

class RemoteScreenService final : public Service {
 public:
  RemoteScreenService(std::vector<std::string> stunServers, capture::Service& videoService,
                      const encoders::Service& encodingService, ConnectionOptions options = {});

  Result<std::unique_ptr<RemoteScreenConnection>> CreateRemoteScreenConnectionWithProfile(
      int screen, int fps, const std::string& profile) override;

 private:
  const std::vector<std::string> stunServers_;
  capture::Service& videoService_;
  const encoders::Service& encodingService_;
  const ConnectionOptions options_;
};

}  // namespace qv::rtc
