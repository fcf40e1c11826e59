// The agent's start-up sequence after the options and the log file: it settles the agent id and
// the session id, attaches to the desk's input and frame rings, creates the video provider, reads
// the initial offer, starts the long-running tasks and the supervisors, and then waits for the
// first exit-queue entry.
//
// Main thread only. The settings are written before any task that reads them starts.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "app/agent_metrics.h"
#include "app/exit_queue.h"
#include "app/options.h"
#include "app/settings.h"
#include "capture/video_provider.h"
#include "encoders/service.h"
#include "rtc/connection.h"
#include "rtc/control/clipboard_relay.h"
#include "signaling/ws_client.h"

namespace qv::app {

class HttpServer;
class ParentMonitor;
class ParentProcess;
class SessionController;
class SignalWatcher;

class Agent {
 public:
  // signals already watches: start-up hands it the exit queue once the agent serves. parent was
  // recorded at the process's first line.
  Agent(Options options, SignalWatcher& signals, const ParentProcess& parent);
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;
  ~Agent();

  // Runs start-up up to the point where the agent serves. A video provider that cannot be
  // created ends the process with status 1.
  void Start();

  // Waits for the first exit-queue entry and logs "<entry>, exiting.".
  void WaitForExit();

 private:
  void SettleIdentity();
  void AttachRings();
  void CreateVideoProvider();
  void CreateRemoteScreenService();
  void CreateSessionController();
  void SetUpHttpServer();
  void StartServerAndSupervisors();

  const Options options_;
  Settings settings_;
  // Before everything that counts into it: every connection borrows its media counts.
  AgentMetrics metrics_;
  std::unique_ptr<rtc::control::ClipboardRelay> clipboard_;
  std::unique_ptr<capture::Service> video_provider_;
  std::unique_ptr<encoders::Service> encoder_service_;
  std::unique_ptr<rtc::Service> remote_screen_service_;
  std::unique_ptr<signaling::WSClient> signaling_client_;
  std::unique_ptr<SessionController> session_controller_;
  ExitQueue exits_;
  std::unique_ptr<HttpServer> http_server_;
  SignalWatcher& signals_;
  const ParentProcess& parent_;
  std::unique_ptr<ParentMonitor> parent_monitor_;
};

// The whole process: parses args (the arguments after the program name), sets up logging, runs
// the agent and ends the process with status 0 after the first exit-queue entry.
[[noreturn]] void RunAgent(std::span<const std::string> args);

}  // namespace qv::app
