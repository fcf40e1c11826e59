// The desk's private sound server: PulseAudio with one null sink ("qvdesk", 48 kHz stereo s16)
// as the default, whose monitor the desk records and which is suspended while nothing plays, and a native socket in the desk's private
// directory that takes no cookie (the directory is the desk's alone). Its runtime, state and
// configuration all live in that directory, so it meets no other PulseAudio on the machine, and it
// runs as root too (PulseAudio only warns then). Stops the server when destroyed.
// Distinct objects: safe; shared objects: unsafe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "qvdesk/x11/process.h"

namespace qv::desk::x11 {

inline constexpr char kSinkName[] = "qvdesk";
inline constexpr char kMonitorName[] = "qvdesk.monitor";

class SoundServer {
 public:
  [[nodiscard]] static Result<std::unique_ptr<SoundServer>> Start(const std::string& dir);

  // For PULSE_SERVER and for the recorder: "unix:<dir>/pulse.sock".
  const std::string& address() const { return address_; }
  // The environment entries that make a program use this server and nothing else.
  std::vector<std::string> ClientEnvironment() const;
  Process& process() { return *process_; }

 private:
  SoundServer() = default;
  std::string address_;
  std::unique_ptr<Process> process_;
};

}  // namespace qv::desk::x11
