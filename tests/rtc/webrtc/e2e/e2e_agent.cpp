// The agent side of the browser test of the WebRTC adapter. It listens on 127.0.0.1 for:
//   POST /offer   the browser's offer; answers it and streams once connected
//   GET  /journal what happened so far, as JSON
//   POST /send    sends the body as a text message on the browser's data channel
//   POST /send-binary  sends binary messages of the sizes the body lists ("1000,204808"),
//                 patterned as Session::SendPatterned describes
//   POST /quit    ends the program
// and ends by itself after --deadline seconds, so a lost browser script cannot leave it behind.
#include <httplib.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtc/webrtc/e2e/session.h"

namespace {

using qv::rtc::webrtc::e2e::Session;
using qv::rtc::webrtc::e2e::SessionOptions;

struct Options {
  int port = 8090;
  int deadline_seconds = 120;
  SessionOptions session;
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    int value = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--port")) options.port = value;
    if (!std::strcmp(argv[i], "--deadline")) options.deadline_seconds = value;
    if (!std::strcmp(argv[i], "--width")) options.session.width = value;
    if (!std::strcmp(argv[i], "--height")) options.session.height = value;
    if (!std::strcmp(argv[i], "--disconnected-ms")) {
      options.session.liveness.disconnected_after = std::chrono::milliseconds(value);
    }
    if (!std::strcmp(argv[i], "--failed-ms")) {
      options.session.liveness.failed_after = std::chrono::milliseconds(value);
    }
  }
  return options;
}

// "1000,204808" → {1000, 204808}; what is not a number counts as 0.
std::vector<size_t> ParseSizes(const std::string& text) {
  std::vector<size_t> sizes;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    sizes.push_back(std::strtoull(item.c_str(), nullptr, 10));
  }
  return sizes;
}

}  // namespace

int main(int argc, char** argv) {
  Options options = ParseOptions(argc, argv);
  std::mutex mu;  // one request at a time: the session is not meant for concurrent use
  std::unique_ptr<Session> session;
  httplib::Server server;

  server.Post("/offer", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mu);
    session = std::make_unique<Session>(options.session);
    auto answer = session->Answer(request.body);
    if (!answer) {
      response.status = 500;
      response.set_content(answer.error().message(), "text/plain");
      return;
    }
    response.set_content(*answer, "application/sdp");
  });
  server.Get("/journal", [&](const httplib::Request&, httplib::Response& response) {
    std::lock_guard lock(mu);
    nlohmann::json journal = session ? session->Journal() : nlohmann::json::object();
    response.set_content(journal.dump(), "application/json");
  });
  server.Post("/send", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mu);
    qv::Status sent = session ? session->SendText(request.body) : qv::Fail("no session");
    response.status = sent ? 200 : 500;
    response.set_content(sent ? "ok" : sent.error().message(), "text/plain");
  });
  server.Post("/send-binary", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mu);
    qv::Status sent =
        session ? session->SendPatterned(ParseSizes(request.body)) : qv::Fail("no session");
    response.status = sent ? 200 : 500;
    response.set_content(sent ? "ok" : sent.error().message(), "text/plain");
  });
  server.Post("/quit", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content("bye", "text/plain");
    server.stop();
  });

  // Ends the process when the browser script never says quit.
  std::mutex quit_mu;
  std::condition_variable quit_cv;
  bool quitting = false;
  std::thread deadline([&] {
    std::unique_lock lock(quit_mu);
    if (!quit_cv.wait_for(lock, std::chrono::seconds(options.deadline_seconds),
                          [&] { return quitting; })) {
      std::fprintf(stderr, "e2e agent: deadline reached\n");
      std::_Exit(3);
    }
  });

  std::fprintf(stderr, "e2e agent: listening on 127.0.0.1:%d\n", options.port);
  bool listened = server.listen("127.0.0.1", options.port);
  {
    std::lock_guard lock(mu);
    session.reset();
  }
  {
    std::lock_guard lock(quit_mu);
    quitting = true;
  }
  quit_cv.notify_all();
  deadline.join();
  if (!listened) std::fprintf(stderr, "e2e agent: cannot listen on port %d\n", options.port);
  return listened ? 0 : 2;
}
