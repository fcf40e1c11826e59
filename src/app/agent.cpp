#include "app/agent.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "api/handler.h"
#include "app/failure_handler.h"
#include "app/http_server.h"
#include "app/log_file.h"
#include "app/parent_monitor.h"
#include "app/parent_process.h"
#include "app/session_controller.h"
#include "app/signal_watcher.h"
#include "app/turn_settings.h"
#include "common/log.h"
#include "encoders/enc_index.h"
#include "rtc/remote_screen_service.h"
#include "shmem/frame_shared.h"
#include "shmem/shared.h"
#include "signaling/ws_client.h"

namespace qv::app {
namespace {

// The frame ring is opened with the largest size the desk may use; its control block decides.
constexpr int64_t kMaxFrameWidth = 3840;
constexpr int64_t kMaxFrameHeight = 2160;
constexpr const char* kLoopbackOnly = "127.0.0.1";

// A token that was set but cannot be had ends the agent (status 1) before anything serves: an
// agent without it would take every request and every viewer. The parent's restarts repeat the
// line until the operator mends the file.
void SettleSessionToken(Options& options) {
  auto token = EffectiveSessionToken(options);
  if (!token) log::Fatalf("✗ No session token: %s", token.error().message().c_str());
  if (!options.session_token_file.empty()) {
    log::Printf("✓ Session token read from %s", options.session_token_file.c_str());
  }
  options.session_token = std::move(token).value();
}

// The page's ICE servers are the agent's own, with TURN credentials made for each page.
api::IceServersSource PageIceServers(const Settings& settings) {
  return [stun = settings.stun_servers, turn = settings.turn] {
    return rtc::IceServersFor(stun, turn, std::chrono::system_clock::now());
  };
}

}  // namespace

Agent::Agent(Options options, SignalWatcher& signals, const ParentProcess& parent)
    : options_(std::move(options)), signals_(signals), parent_(parent) {}

Agent::~Agent() = default;

void Agent::Start() {
  SettleIdentity();
  AttachRings();
  CreateVideoProvider();
  CreateRemoteScreenService();
  if (!options_.offer_file.empty()) settings_.offer = ReadInitialOffer(options_.offer_file);
  CreateSessionController();
  SetUpHttpServer();
  StartServerAndSupervisors();
}

void Agent::SettleIdentity() {
  settings_.profile = options_.profile;
  settings_.stun_servers = EffectiveStunServers(options_);
  settings_.agent_id = AgentIdFrom(options_.agent_id, HostName());
  LogBanner();
  LogSettingsLines(options_, settings_.agent_id);
  settings_.session_id = SettleSessionId(options_);
  // A misnamed desk user would leave every ring refused; the deployment must be fixed instead.
  auto trust = SettleSectionTrust(options_);
  if (!trust) log::Fatalf("❌ %s", trust.error().message().c_str());
  settings_.section_trust = *trust;
}

// A ring that is not there in time is tolerated: the agent serves what it can without it. Each
// opener installs its ring process-wide, so nothing is kept here.
void Agent::AttachRings() {
  log::Printf("[INIT] SHM initialization started (timeout: %lld s)",
              static_cast<long long>(options_.shm_timeout));
  auto input = shmem::NewSharedMemoryBySessionID(settings_.session_id, options_.shm_timeout,
                                                 shmem::SystemOpenHooks(settings_.section_trust));
  if (!input) {
    log::Printf("⚠️  Input shared memory not available after timeout: %s",
                input.error().message().c_str());
  } else {
    log::Printf("✓ Input shared memory initialized: %s", (*input)->GetInfo().c_str());
  }
  // Once: a desk that shares a clipboard made it before the input ring.
  clipboard_ = rtc::control::ClipboardRelay::Open(settings_.session_id,
                                                  shmem::SystemOpenHooks(settings_.section_trust));
  // Attached before the video provider exists: the provider takes its size from this ring.
  auto frames = shmem::FrameSharedMemory::NewFrameSharedMemory(
      FrameRingName(settings_.session_id), kMaxFrameWidth, kMaxFrameHeight, options_.shm_timeout,
      shmem::SystemOpenHooks(settings_.section_trust));
  if (!frames) {
    log::Printf("⚠️  Frame shared memory not available after timeout: %s",
                frames.error().message().c_str());
    log::Printf("⚠️  Continuing with fallback capture engine...");
  } else {
    log::Printf("✓ Frame shared memory initialized: %s", (*frames)->GetFrameInfo().c_str());
  }
}

void Agent::CreateVideoProvider() {
  auto provider = capture::NewVideoProvider();
  if (!provider) log::Fatalf("Can't init video: %s", provider.error().message().c_str());
  video_provider_ = std::move(provider).value();
  log::Printf("✓ Video provider initialized (will read from shared memory)");
}

// The one remote screen service, shared by the signaling path and the HTTP API.
void Agent::CreateRemoteScreenService() {
  encoders::RegisterEncoders();
  settings_.turn = SettleTurn(options_, settings_.agent_id);
  encoder_service_ = std::make_unique<encoders::EncoderService>();
  remote_screen_service_ = std::make_unique<rtc::RemoteScreenService>(
      settings_.stun_servers, *video_provider_, *encoder_service_,
      rtc::ConnectionOptions{.sectionTrust = settings_.section_trust,
                             .logKeyCodes = options_.log_keys,
                             .turn = settings_.turn,
                             .clipboard = clipboard_.get(),
                             .metrics = &metrics_.media});
  log::Printf("✓ WebRTC service initialized");
}

// The message callback is installed before the connection task starts, so that no message can
// arrive without it.
void Agent::CreateSessionController() {
  signaling_client_ = std::make_unique<signaling::WSClient>(options_.signaling, settings_.agent_id,
                                                            options_.session_token, "session");
  session_controller_ = std::make_unique<SessionController>(
      SessionControllerConfig{.profile = settings_.profile,
                              .fps = options_.fps,
                              .session_id = settings_.session_id,
                              .agent_id = settings_.agent_id},
      *remote_screen_service_, *signaling_client_);
  if (!settings_.offer.empty()) session_controller_->StartInitialOffer(settings_.offer);
  signaling_client_->SetOnMessage(
      [controller = session_controller_.get()](const nlohmann::json& message) {
        controller->handleSignalingMessage(message);
      });
  session_controller_->StartSignalingConnection();
}

// Without a session token anybody who reaches the port could stream the desk and drive it, so
// the server is then reachable from this machine only.
void Agent::SetUpHttpServer() {
  std::string host;
  if (options_.session_token.empty()) {
    host = kLoopbackOnly;
    log::Printf("⚠️  No session token: the HTTP server listens on loopback only (%s)",
                host.c_str());
  }
  std::vector<std::string> host_names = options_.allowed_hosts;
  if (auto name = HostName()) host_names.push_back(*name);
  http_server_ = std::make_unique<HttpServer>(
      HttpServerConfig{.port = options_.http_port,
                       .web_dir = options_.web_dir,
                       .session_token = options_.session_token,
                       .host = host,
                       .allowed_origins = options_.allowed_origins,
                       .host_names = std::move(host_names),
                       .limits = {},
                       .metrics = [this] { return metrics_.registry.Render(); }},
      api::MakeHandler(*remote_screen_service_, settings_.profile, options_.fps,
                       {.session_id = settings_.session_id,
                        .max_sessions = static_cast<size_t>(
                            std::max<int64_t>(0, options_.max_api_sessions))},
                       PageIceServers(settings_)));
}

void Agent::StartServerAndSupervisors() {
  http_server_->Start(exits_);
  signals_.Serve(exits_);
  parent_monitor_ = std::make_unique<ParentMonitor>(
      ParentMonitor::Config{.parent = parent_.pid(),
                            .find = [this](pid_t) { return parent_.Found(); },
                            .probe = [this](pid_t) { return parent_.Running(); }});
}

void Agent::WaitForExit() { LogExit(exits_.Wait()); }

void RunAgent(std::span<const std::string> args) {
  // First of all: a parent that dies during start-up must still be the one watched.
  const ParentProcess parent = ParentProcess::Record();
  // Before any thread exists, so that every thread inherits the mask and only the signal
  // watcher receives the signals. It watches from here: a stop must act at once at any point of
  // start-up, as the default action did before the mask.
  BlockTerminationSignals();
  SignalWatcher signals;
  Options options = LoadOptions(args);
  std::unique_ptr<LogFile> log_file = SetUpLogFile(options.log_file);
  SettleSessionToken(options);
  Agent agent(std::move(options), signals, parent);
  auto run = [&agent] {
    agent.Start();
    agent.WaitForExit();
  };
  // Without a log file a failure ends the process with the platform's report on the console.
  if (log_file) {
    RunWithFailureHandler(run);
    log_file->Close();
  } else {
    run();
  }
  // Other threads are still working: end without running destructors under them.
  std::_Exit(0);
}

}  // namespace qv::app
