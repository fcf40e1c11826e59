#include "qvdesk/options.h"

#include <string_view>
#include <utility>

#include "cli/long_options.h"
#include "qvdesk/frame_writer.h"

namespace qv::desk {
namespace {

constexpr int64_t kMaxSlots = 64;

enum OptionId {
  kSessionId = 1,
  kApp,
  kWidth,
  kHeight,
  kFps,
  kSlots,
  kMute,
  kStill,
  kBusy,
  kSharedGroup,
  kHelp
};

constexpr option kLongOptions[] = {
    {"session-id", required_argument, nullptr, kSessionId},
    {"app", required_argument, nullptr, kApp},
    {"width", required_argument, nullptr, kWidth},
    {"height", required_argument, nullptr, kHeight},
    {"fps", required_argument, nullptr, kFps},
    {"slots", required_argument, nullptr, kSlots},
    {"mute", no_argument, nullptr, kMute},
    {"still", no_argument, nullptr, kStill},
    {"busy", no_argument, nullptr, kBusy},
    {"shared-group", no_argument, nullptr, kSharedGroup},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

Result<int64_t> ParseSide(const char* name, std::string_view text, int64_t max) {
  auto value = cli::ParseWholeNumber(name, text, kMinFrameSide, max);
  if (value && *value % 2 != 0) return Fail(Sprintf("--%s must be even", name));
  return value;
}

template <class T>
Status Assign(Result<int64_t> value, T& target) {
  QV_ASSIGN_OR_RETURN(int64_t number, std::move(value));
  target = static_cast<T>(number);
  return {};
}

Status Apply(int id, const char* arg, DeskOptions& options) {
  switch (id) {
    case kSessionId:
      options.session_id = arg;
      return {};
    case kApp:
      options.app = arg;
      if (options.app.empty()) return Fail("--app wants a command");
      return {};
    case kWidth:
      return Assign(ParseSide("width", arg, kMaxFrameWidth), options.width);
    case kHeight:
      return Assign(ParseSide("height", arg, kMaxFrameHeight), options.height);
    case kFps:
      return Assign(cli::ParseWholeNumber("fps", arg, 1, kMaxFrameRate), options.fps);
    case kSlots:
      return Assign(cli::ParseWholeNumber("slots", arg, 1, kMaxSlots), options.slots);
    case kMute:
      options.mute = true;
      return {};
    case kStill:
      options.still = true;
      return {};
    case kBusy:
      options.busy = true;
      return {};
    case kSharedGroup:
      options.shared_group = true;
      return {};
    case kHelp:
      options.help = true;
      return {};
    default:
      return Fail("unknown option (see --help)");
  }
}

}  // namespace

Result<DeskOptions> ParseOptions(int argc, char** argv) {
  DeskOptions options;
  QV_RETURN_IF_ERROR(cli::ScanLongOptions(
      argc, argv, kLongOptions, [&](int id, const char* arg) { return Apply(id, arg, options); }));
  if (!options.help && options.session_id.empty()) return Fail("--session-id is required");
  if (!options.app.empty() && options.still) return Fail("--still is for the synthetic desk only");
  if (!options.app.empty() && options.busy) return Fail("--busy is for the synthetic desk only");
  return options;
}

std::string Usage() {
  return "Usage: qvdesk --session-id ID [options]\n"
         "Serves a desk (frame, input and audio rings) for one agent session: a synthetic scene,\n"
         "or an X11 application on a private X server with a private sound server.\n"
         "  --session-id ID  session id of the shared-memory sections (required)\n"
         "  --app COMMAND    run COMMAND (by /bin/sh) on the desk's X server and stream it; the\n"
         "                   desk ends with the application and passes on its exit status\n"
         "  --width N        frame width, even, 64..3840 (default 1280)\n"
         "  --height N       frame height, even, 64..2160 (default 720)\n"
         "  --fps N          frame rate until the agent sets one, 1..240 (default 30)\n"
         "  --slots N        frame ring slots, 1..64 (default 4)\n"
         "  --mute           write silence (no tone, no sound server for an application)\n"
         "  --still          write one picture and no more (a still application)\n"
         "  --busy           fill the scene's middle with noise that changes every frame (an\n"
         "                   application playing video: the encoder's worst case)\n"
         "  --shared-group   let the desk's group read and write its sections (mode 0660, not\n"
         "                   0600), for an agent that runs as another user in that group\n"
         "  --help           show this text\n";
}

}  // namespace qv::desk
