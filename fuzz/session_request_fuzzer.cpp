// The session API's request: the input is the body of a POST to /api/session, decoded and acted
// on by the API's handler against a service whose connections answer with the offer itself, so
// the response encoding sees whatever bytes the offer had.
//
// Checks: a session id reaches a connection only when it is one the desk could have made, and
// a successful answer is JSON that holds the answer.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "api/handler.h"
#include "rtc/connection.h"
#include "shmem/section.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

class EchoConnection final : public qv::rtc::RemoteScreenConnection {
 public:
  qv::Status Close() override { return {}; }
  qv::Result<std::string> ProcessOffer(const std::string& offer) override {
    if (offer.empty()) return qv::Fail("empty offer");
    return offer;
  }
  void SetOnConnectionLost(std::function<void()>) override {}
  void SetSessionID(const std::string& id) override {
    Require(qv::shmem::ValidateSessionId(id).has_value());
  }
  bool Ended() override { return true; }  // let the handler drop it with the next request
};

class EchoService final : public qv::rtc::Service {
 public:
  qv::Result<std::unique_ptr<qv::rtc::RemoteScreenConnection>>
  CreateRemoteScreenConnectionWithProfile(int, int, const std::string&) override {
    return std::make_unique<EchoConnection>();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static EchoService service;
  static const qv::api::Handler handler = qv::api::MakeHandler(service, "default", 30);
  httplib::Request request;
  request.method = "POST";
  request.path = "/session";
  request.body.assign(reinterpret_cast<const char*>(data), size);
  httplib::Response response;
  handler(request, response);
  if (response.status == 200) {
    const auto body = nlohmann::json::parse(response.body, nullptr, false);
    Require(body.is_object() && body.contains("answer") && body["answer"].is_string());
  }
  return 0;
}
