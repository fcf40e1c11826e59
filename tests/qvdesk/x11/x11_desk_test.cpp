// The desk with an X11 application, as a process, seen from the agent's side of its rings: the
// application is our test client (test_client.cpp), which logs every event it receives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qvdesk/desk.h"
#include "qvdesk/sections.h"
#include "qvdesk/stamp.h"
#include "shmem/audio_layout.h"
#include "shmem/events.h"
#include "shmem/frame_layout.h"
#include "shmem/shared.h"

// Starts the desk program as a child process with an application inside it and checks both ends of
// the connection. Tests write input events and requests into the desk's shared memory and read
// frames, hit-test codes and audio back, while the test client's log file tells what the
// application saw. The sections are found by names derived from a session id made for each desk.
// Since the work happens in other processes, tests poll with Eventually until a result shows up.
// In the fixture, StartClient has to run before Write or any other use of desk_ and agent_.
extern char** environ;

namespace qv::desk {
namespace {

using namespace std::chrono_literals;
using shmem::FrameOutputControl;
using shmem::FrameSlotHeader;
using shmem::InputEvent;
using testing::Eventually;

// Looks through PATH the way a shell does, without starting anything, so that a test can be
// skipped where a program is missing. An unset PATH is read as an empty one and finds nothing.
bool OnPath(const std::string& program) {
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Neither running nor a zombie: an orphan's zombie waits for a reaper that is not the desk.
bool Running(pid_t pid) {
  // A process that is gone has no stat file, so the text stays empty, the search below finds
  // nothing and the answer is false.
  std::ifstream stat(Sprintf("/proc/%d/stat", static_cast<int>(pid)));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The line looks like "123 (name) S 1 ...". The name may itself contain spaces and parentheses,
  // so the last ')' is the one that ends it, and the state letter is two characters further on.
  auto state_at = text.rfind(')');
  return state_at != std::string::npos && state_at + 2 < text.size() && text[state_at + 2] != 'Z';
}

// A file that does not exist yet gives no lines, which lets callers poll the client's log before
// the client has created it.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& wanted) {
  return std::ranges::find(lines, wanted) != lines.end();
}

// The lines that start with prefix, in order.
std::vector<std::string> LinesStarting(const std::string& path, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : ReadLines(path)) {
    if (line.starts_with(prefix)) found.push_back(line);
  }
  return found;
}

// A desk process for one session, stopped (SIGTERM) and waited for when destroyed.
class DeskProcess {
 public:
  // Returns as soon as the process is spawned, so its sections and its output may not exist yet.
  // The member order matters here: names_ is built from session_id_, which is therefore declared
  // first.
  DeskProcess(const std::string& app, int64_t width, int64_t height)
      : session_id_(testing::UniqueSessionId()), names_(SectionNamesFor(session_id_)) {
    dir_ = std::filesystem::temp_directory_path() / ("qvdesk_x11_test_" + session_id_);
    std::filesystem::create_directories(dir_);
    std::string out = (dir_ / "desk.out").string();
    std::vector<std::string> args = {
        QVDESK_PATH,           "--session-id", session_id_,           "--app", app, "--width",
        std::to_string(width), "--height",     std::to_string(height)};
    // posix_spawn wants writable char pointers with a null at the end. They point into the strings
    // of args, so args must stay unchanged and alive until the call is done.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output goes to a file that Output() can read at any time, even after the process has ended.
    // Descriptor 1 is opened first and then copied to 2, so both streams land in the same file in
    // the order written; the other way round, 2 would keep the test's own stream.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(posix_spawn(&pid_, QVDESK_PATH, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~DeskProcess() {
    // pid_ is -1 once the exit has been collected, so a desk that ended by itself or was stopped
    // by the test is not signalled again. The directory goes only after that, as the desk's output
    // file lies in it.
    if (pid_ > 0) Stop();
    std::filesystem::remove_all(dir_);
  }

  // The exit status once it has ended by itself.
  std::optional<int> WaitForExit() {
    std::optional<int> status;
    // WNOHANG keeps waitpid from blocking, which leaves the time limit to Eventually. If that
    // gives up, the result is empty and pid_ is kept.
    Eventually([&] {
      int wait_status = 0;
      if (::waitpid(pid_, &wait_status, WNOHANG) != pid_) return false;
      // A normal exit gives its own code and a death by signal gives 128 plus the signal, as in a
      // shell: "exit 7" gives 7, and an unhandled SIGTERM (15) would give 143.
      status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
      pid_ = -1;
      return true;
    });
    return status;
  }
  // Call this only while the process has not been waited for. Afterwards pid_ is -1, which kill()
  // takes to mean every process the caller may signal.
  std::optional<int> Stop() {
    ::kill(pid_, SIGTERM);
    return WaitForExit();
  }

  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  std::string Output() const {
    std::ifstream file(File("desk.out"));
    return {std::istreambuf_iterator<char>(file), {}};
  }
  const SectionNames& names() const { return names_; }
  const std::string& session_id() const { return session_id_; }

 private:
  std::string session_id_;
  SectionNames names_;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// Builds the one string that is passed as --app. At 0 fps the client is expected to leave its
// window still, which keeps the tests of input and of unchanged frames free of new pictures.
std::string ClientCommand(const std::string& events, int fps) {
  return Sprintf("%s --events %s --fps %d", QVDESK_CLIENT_PATH, events.c_str(), fps);
}

// The agent's view of the frame ring: the newest frame's header and pixels.
struct Frame {
  // The ring's control block and the slot's header are copies taken at the time of the call, as
  // are the pixels, so a Frame stays usable when the desk overwrites the slot or replaces the
  // ring.
  FrameOutputControl control;
  FrameSlotHeader header;
  std::vector<uint8_t> pixels;
};

std::optional<Frame> NewestFrame(const std::string& name) {
  // The section is mapped anew on each call, so after a resize the frame comes from whatever ring
  // now has this name.
  shmem::Mapping ring = testing::MapExisting(name);
  if (!ring) return std::nullopt;
  auto control = testing::ReadAt<FrameOutputControl>(ring, 0);
  // A ring without its magic number or without a first frame counts as no frame at all. This also
  // keeps the slot calculation below from starting at -1.
  if (control.Magic != shmem::kFrameMagic || control.WriteIndex < 1) return std::nullopt;
  // WriteIndex counts the frames published so far, so the newest one is number WriteIndex - 1,
  // wrapped to the ring's size. With 4 slots and a WriteIndex of 5, that is slot 0.
  int64_t slot = (control.WriteIndex - 1) % control.BufferSize;
  auto header =
      testing::ReadAt<FrameSlotHeader>(ring, shmem::SlotHeaderOffset(static_cast<uint64_t>(slot)));
  std::vector<uint8_t> pixels(ring.data() + header.DataOffset,
                              ring.data() + header.DataOffset + header.DataSize);
  return Frame{control, header, std::move(pixels)};
}

// Empty when no stamp can be decoded from the picture, for example before the client has drawn
// one, so callers retry instead of failing.
std::optional<Stamp> StampOf(const Frame& frame) {
  return DecodeStamp(frame.pixels.data(), frame.header.Stride, frame.header.Width,
                     frame.header.Height);
}

// Holds one desk, the client's log and the agent's end of the shared memory. desk_ and agent_ stay
// empty until StartClient, so a test that needs another application builds its own DeskProcess
// instead.
class X11DeskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp leaves out the test's body but still runs TearDown, which therefore has to
    // cope with members that were never filled.
    if (!OnPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (package xvfb)";
  }

  // Starts the desk with the test client and waits until the client's window fills the frame, is
  // shown (its first drawing at the frame's size) and has the keyboard's focus. The focus comes
  // after the drawing: on a loaded machine the X server can serve the desk's key events between
  // the two, and a key pressed before it goes nowhere.
  void StartClient(int fps, int64_t width = 800, int64_t height = 600) {
    events_dir_ = std::filesystem::temp_directory_path() /
                  ("qvdesk_x11_events_" + testing::UniqueSessionId());
    std::filesystem::create_directories(events_dir_);
    events_ = (events_dir_ / "events").string();
    desk_.emplace(ClientCommand(events_, fps), width, height);
    std::string ready =
        Sprintf("ready %lld %lld", static_cast<long long>(width), static_cast<long long>(height));
    // The two lines are looked for anywhere in the log, since the order in which the client writes
    // them is not fixed. At the default size the first one reads "ready 800 600".
    ASSERT_TRUE(Eventually([&] {
      std::vector<std::string> lines = ReadLines(events_);
      return HasLine(lines, ready) && HasLine(lines, "focus");
    })) << desk_->Output();
    // The input section is mapped only once it exists, because agent_ is built from a mapping and
    // not from a name alone.
    ASSERT_TRUE(Eventually([&] { return bool(testing::MapExisting(desk_->names().input)); }));
    agent_.emplace(desk_->names().input, desk_->session_id(),
                   testing::MapExisting(desk_->names().input));
  }

  void TearDown() override {
    // The agent's end is let go first, then the desk is stopped, and the log's directory goes last
    // because the client writes into it for as long as it runs.
    agent_.reset();
    desk_.reset();
    if (!events_dir_.empty()) std::filesystem::remove_all(events_dir_);
  }

  // Puts one event into the input ring. Fields that a kind of event does not use are passed as 0,
  // and for the wheel the button argument carries the signed distance.
  void Write(uint64_t type, uint64_t action, int64_t x, int64_t y, uint64_t button,
             uint64_t key_code = 0) {
    InputEvent event{};
    event.EventType = type;
    event.Action = action;
    event.MouseX = x;
    event.MouseY = y;
    event.MouseButton = button;
    event.KeyCode = key_code;
    agent_->WriteEvent(event);
  }

  std::optional<DeskProcess> desk_;
  std::optional<shmem::SharedMemory> agent_;
  std::filesystem::path events_dir_;
  std::string events_;
};

TEST_F(X11DeskTest, TheClientsPictureReachesTheRing) {
  StartClient(30);
  std::optional<Stamp> first;
  // The first frames may come from before the client has drawn, so this waits for a readable stamp
  // and not just for a frame.
  ASSERT_TRUE(Eventually([&] {
    auto frame = NewestFrame(desk_->names().capture);
    if (frame) first = StampOf(*frame);
    return first.has_value();
  }));
  auto frame = NewestFrame(desk_->names().capture);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header.Width, 800u);
  EXPECT_EQ(frame->header.Height, 600u);
  EXPECT_EQ(frame->header.Stride, 800u * 4);
  // The stamp's time is the client's clock, so it lies in this test's recent past.
  uint64_t now = RealtimeMicros();
  EXPECT_LE(first->micros, now);
  // The window is 60 seconds in microseconds. Subtracting from now keeps the unsigned arithmetic
  // from wrapping, which first->micros - now could do.
  EXPECT_GT(first->micros, now - 60'000'000);
  EXPECT_TRUE(Eventually([&] {
    auto later = NewestFrame(desk_->names().capture);
    auto stamp = later ? StampOf(*later) : std::nullopt;
    // Compares the client's own frame counter and not the ring's index, so the same picture
    // published twice would not pass.
    return stamp && stamp->frame > first->frame;
  }));  // and the client's next pictures follow
}

// Only the stamp changes; with CalcDiffRect the frame says so.
TEST_F(X11DeskTest, ChangedRectanglesAreTheDamagedAreas) {
  StartClient(30);
  {
    shmem::Mapping ring = testing::MapExisting(desk_->names().capture);
    ASSERT_TRUE(ring);
    // The agent's side turns the calculation on by setting this field in the shared control block,
    // so the desk sees it in a later frame and not at once.
    testing::WriteAt<uint32_t>(ring, offsetof(FrameOutputControl, CalcDiffRect), 1);
  }
  std::optional<Frame> frame;
  ASSERT_TRUE(Eventually([&] {
    frame = NewestFrame(desk_->names().capture);
    // Frames that are still marked as changed over the full width of 800 are passed over. What
    // remains has to be a single rectangle, and the checks below then want exactly the stamp's
    // area in the top left corner.
    return frame && frame->header.RectCount == 1 && frame->header.Rects[0].Width < 800;
  }));
  const shmem::DirtyRectInfo& rect = frame->header.Rects[0];
  EXPECT_EQ(rect.X, 0);
  EXPECT_EQ(rect.Y, 0);
  EXPECT_EQ(rect.Width, kStampWidth);
  EXPECT_EQ(rect.Height, kStampHeight);
}

TEST_F(X11DeskTest, AStillWindowPublishesNoNewFrames) {
  StartClient(0);
  auto write_index = [&] {
    auto frame = NewestFrame(desk_->names().capture);
    // A missing frame reads as 0, and the check for settled > 0 below keeps that from passing as a
    // window at rest.
    return frame ? frame->control.WriteIndex : 0;
  };
  // Settled: no frame for half a second (the window's first drawing is over).
  int64_t settled = 0;
  ASSERT_TRUE(Eventually([&] {
    int64_t before = write_index();
    std::this_thread::sleep_for(500ms);
    settled = write_index();
    return settled > 0 && settled == before;
  }));
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(write_index(), settled);
}

// The desk sleeps while the window is still and publishes what a key press draws.
TEST_F(X11DeskTest, AKeyThatRedrawsAStillWindowPublishesItsPicture) {
  StartClient(0);
  ASSERT_TRUE(Eventually([&] { return NewestFrame(desk_->names().capture).has_value(); }));
  auto stamp = [&] {
    auto frame = NewestFrame(desk_->names().capture);
    return frame ? StampOf(*frame) : std::nullopt;
  };
  std::optional<Stamp> before;
  ASSERT_TRUE(Eventually([&] { return (before = stamp()).has_value(); }));
  for (int press = 0; press < 3; ++press) {
    Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, 65);
    Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, 65);
    std::optional<Stamp> after;
    ASSERT_TRUE(Eventually([&] {
      after = stamp();
      return after && after->frame > before->frame;
    })) << desk_->Output();
    before = after;
  }
}

// A window that draws 200 times a second is published no faster than the agent's TargetFPS. The
// frames published over a stretch are at most one per frame period of the time it took, plus one
// for the frame due as it began and one for the jitter of the captures: a slow machine only makes
// the stretch longer. (Without the ceiling they come at the window's rate.)
TEST_F(X11DeskTest, ABusyWindowIsPublishedNoFasterThanTheTargetFps) {
  constexpr uint32_t kTargetFps = 10;
  StartClient(200);
  auto write_index = [&] {
    auto frame = NewestFrame(desk_->names().capture);
    return frame ? frame->control.WriteIndex : 0;
  };
  {
    shmem::Mapping ring = testing::MapExisting(desk_->names().capture);
    ASSERT_TRUE(ring);
    testing::WriteAt<uint32_t>(ring, offsetof(FrameOutputControl, TargetFPS), kTargetFps);
  }
  const int64_t set_at = write_index();
  ASSERT_TRUE(Eventually([&] { return write_index() > set_at; }));  // the one due at the old rate
  const auto started = std::chrono::steady_clock::now();
  const int64_t start = write_index();
  constexpr int64_t kFrames = 15;
  ASSERT_TRUE(Eventually([&] { return write_index() >= start + kFrames; })) << desk_->Output();
  const int64_t published = write_index() - start;
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_LE(published, kTargetFps * seconds + 2) << published << " frames in " << seconds << " s";
}

TEST_F(X11DeskTest, AResizeResizesTheWindowAndIsAcknowledgedWithTheNewRing) {
  StartClient(30);
  agent_->RequestResize(1024, 768);
  // From here on the frame is read once, without polling: the acknowledgement has to come only
  // after the new ring is in place and holds a frame of the new size. The client's own "size" line
  // may arrive later and is polled for.
  ASSERT_TRUE(Eventually([&] { return agent_->IsResizeAcknowledged(); })) << desk_->Output();
  auto frame = NewestFrame(desk_->names().capture);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->control.FrameWidth, 1024u);
  EXPECT_EQ(frame->control.FrameHeight, 768u);
  EXPECT_EQ(frame->header.Width, 1024u);
  EXPECT_TRUE(Eventually([&] { return HasLine(ReadLines(events_), "size 1024 768"); }));
}

TEST_F(X11DeskTest, PointerButtonsAndWheelsArriveWhereTheyWereSent) {
  StartClient(0);
  Write(shmem::kEventMouseMove, shmem::kActionMove, 100, 120, 0);
  Write(shmem::kEventMouseButton, shmem::kActionPress, 101, 121, 1);
  Write(shmem::kEventMouseButton, shmem::kActionRelease, 101, 121, 1);
  Write(shmem::kEventMouseButton, shmem::kActionPress, 200, 210, 2);  // right: X's button 3
  Write(shmem::kEventMouseButton, shmem::kActionRelease, 200, 210, 2);
  Write(shmem::kEventMouseButton, shmem::kActionPress, 300, 310, 3);  // middle: X's button 2
  Write(shmem::kEventMouseButton, shmem::kActionRelease, 300, 310, 3);
  Write(shmem::kEventWheel, shmem::kActionWheelUp, 400, 410, 120);
  Write(shmem::kEventWheel, shmem::kActionWheelDown, 400, 410, static_cast<uint64_t>(-240));
  // The horizontal wheel: X's buttons 7 (right) and 6 (left); a part of a notch counts as one.
  Write(shmem::kEventHorizontalWheel, shmem::kActionWheelRight, 500, 510, 120);
  Write(shmem::kEventHorizontalWheel, shmem::kActionWheelLeft, 500, 510,
        static_cast<uint64_t>(-30));
  Write(9, shmem::kActionWheelRight, 600, 610, 120);  // a kind the desk does not know: nothing
  Write(shmem::kEventMouseMove, shmem::kActionMove, 5000, -20, 0);  // kept inside the frame
  const std::vector<std::string> expected = {
      "motion 100 120",    "motion 101 121",    "press 1 101 121",   "release 1 101 121",
      "motion 200 210",    "press 3 200 210",   "release 3 200 210", "motion 300 310",
      "press 2 300 310",   "release 2 300 310", "motion 400 410",    "press 4 400 410",
      "release 4 400 410", "press 5 400 410",   "release 5 400 410", "press 5 400 410",
      "release 5 400 410", "motion 500 510",    "press 7 500 510",   "release 7 500 510",
      "press 6 500 510",   "release 6 500 510", "motion 799 0"};
  auto pointer_lines = [&] {
    std::vector<std::string> lines;
    for (const std::string& line : ReadLines(events_)) {
      if (line.starts_with("motion") || line.starts_with("press") || line.starts_with("release")) {
        lines.push_back(line);
      }
    }
    return lines;
  };
  EXPECT_TRUE(Eventually([&] { return pointer_lines().size() >= expected.size(); }));
  EXPECT_EQ(pointer_lines(), expected);
}

TEST_F(X11DeskTest, KeysArriveAsTheKeysymsOfAUsKeyboard) {
  StartClient(0);
  constexpr uint64_t kShift = 16;
  constexpr uint64_t kControl = 17;
  struct Case {
    std::vector<uint64_t> held;  // modifier key codes pressed before the key, released after
    uint64_t key_code;
    const char* keysym;  // as the client's key-down line names it
  };
  const Case cases[] = {
      {{}, 65, "a"},
      {{kShift}, 65, "A"},
      {{}, 49, "1"},
      {{kShift}, 49, "exclam"},
      {{kShift}, 50, "at"},
      {{}, 186, "semicolon"},
      {{kShift}, 186, "colon"},
      {{kShift}, 222, "quotedbl"},
      {{}, 192, "grave"},
      {{kShift}, 191, "question"},
      {{}, 32, "space"},
      {{}, 13, "Return"},
      {{}, 8, "BackSpace"},
      {{}, 9, "Tab"},
      {{}, 27, "Escape"},
      {{}, 37, "Left"},
      {{}, 36, "Home"},
      {{}, 46, "Delete"},
      {{}, 112, "F1"},
      {{}, 123, "F12"},
      {{}, 96, "KP_0"},
      {{}, 107, "KP_Add"},
      {{kControl}, 67, "c"},
      {{}, 18, "Alt_L"},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    for (uint64_t modifier : c.held) {
      Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, modifier);
      expected.push_back(modifier == kShift ? "key-down Shift_L" : "key-down Control_L");
    }
    Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, c.key_code);
    Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, c.key_code);
    for (uint64_t modifier : c.held)
      Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, modifier);
    expected.push_back(std::string("key-down ") + c.keysym);
  }
  // The last release reaches the client after the last press: both are waited for.
  EXPECT_TRUE(Eventually([&] {
    return LinesStarting(events_, "key-down").size() >= expected.size() &&
           LinesStarting(events_, "key-up").size() >= expected.size();
  })) << desk_->Output();
  EXPECT_EQ(LinesStarting(events_, "key-down"), expected);
  EXPECT_EQ(LinesStarting(events_, "key-up").size(), expected.size());
}

// The characters the agent passes on are typed as themselves, with no Shift the viewer pressed,
// on a layout that is not the viewer's, and beyond the keymap (é, €, ß, 日 are on no key of the
// desk's US keymap until a spare key carries them).
TEST_F(X11DeskTest, KeysCarryingTextTypeTheirCharacter) {
  StartClient(0);
  struct Case {
    uint64_t key_code;
    const char* text;
    const char* keysym;  // as the client's key-down line names it
  };
  const Case cases[] = {
      {72, "H", "H"},       // a capital with no Shift press
      {49, "!", "exclam"},  // a symbol likewise
      {48, "@", "at"},      // a French keyboard's @ on the 0 key
      {65, "a", "a"},
      {0, "\xc3\xa9", "eacute"},  // é: text without a key
      {0, "\xe2\x82\xac", "EuroSign"},
      {0, "\xc3\x9f", "ssharp"},
      {0, "\xe6\x97\xa5", "U65E5"},  // 日
      {0, "\xc3\xa9", "eacute"},     // é again, on the spare that still carries it
      {0, "A", "A"},
  };
  // Xlib asks for keymap changes from the client's first key lookup on: the client has seen a
  // key before the first spare is bound, as any application typed into has.
  Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, 32);
  Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, 32);
  ASSERT_TRUE(Eventually([&] { return HasLine(ReadLines(events_), "key-up space"); }));
  std::vector<std::string> expected = {"key-down space"};
  for (const Case& c : cases) {
    agent_->WriteEvent(CreateKeyEvent(c.text, c.key_code, shmem::kActionPress));
    agent_->WriteEvent(CreateKeyEvent(c.text, c.key_code, shmem::kActionRelease));
    expected.push_back(std::string("key-down ") + c.keysym);
  }
  auto characters = [&] {
    std::vector<std::string> downs;
    for (const std::string& line : LinesStarting(events_, "key-down")) {
      if (line != "key-down Shift_L") downs.push_back(line);
    }
    return downs;
  };
  // Every key the desk pressed, Shift for the moment included, comes up again.
  EXPECT_TRUE(Eventually([&] {
    return characters().size() >= expected.size() &&
           LinesStarting(events_, "key-up").size() == LinesStarting(events_, "key-down").size();
  })) << desk_->Output();
  EXPECT_EQ(characters(), expected);
}

// The modifiers the viewer holds are set aside for the character: Shift for a plain one, and
// Control with Alt (Windows' AltGr) for any, which are pressed again after it. The key's release
// releases what its press pressed.
TEST_F(X11DeskTest, HeldModifiersAreSetAsideForACharacter) {
  StartClient(0);
  constexpr uint64_t kShift = 16, kControl = 17, kAlt = 18;
  Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, kShift);
  agent_->WriteEvent(CreateKeyEvent("1", 49, shmem::kActionPress));  // a phone's "1" under Shift
  agent_->WriteEvent(CreateKeyEvent("1", 49, shmem::kActionRelease));
  Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, kShift);
  Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, kControl);
  Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, kAlt);
  agent_->WriteEvent(CreateKeyEvent("@", 81, shmem::kActionPress));  // AltGr+Q, German
  Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, 81);       // a release without text
  Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, kAlt);
  Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, kControl);
  // clang-format off
  const std::vector<std::string> expected = {
      "key-down Shift_L", "key-up Shift_L",  // the viewer's Shift, released for the "1"
      "key-down 1",
      "key-down Shift_L",                     // and pressed again after it
      "key-up exclam",                        // so the 1 comes up as what Shift makes of it
      "key-up Shift_L",
      "key-down Control_L", "key-down Alt_L",
      "key-up Control_L", "key-up Alt_L",     // set aside for the @
      "key-down Shift_L", "key-down at", "key-up Shift_L",
      "key-down Control_L", "key-down Alt_L",
      "key-up 2",                             // the release without text: the key the @ pressed
      "key-up Alt_L", "key-up Control_L",
  };
  // clang-format on

  EXPECT_TRUE(Eventually([&] { return LinesStarting(events_, "key-").size() >= expected.size(); }))
      << desk_->Output();
  EXPECT_EQ(LinesStarting(events_, "key-"), expected);
}

// A held key repeats, and a modifier pressed or let go meanwhile can turn its repeats from text
// into a key code or back: its release still leaves nothing down.
TEST_F(X11DeskTest, AKeyWhoseRepeatsChangePathLeavesNothingDown) {
  StartClient(0);
  agent_->WriteEvent(CreateKeyEvent("@", 48, shmem::kActionPress));  // @ on a French 0 key
  Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, 48);         // its repeat, by code
  Write(shmem::kEventKey, shmem::kActionRelease, 0, 0, 0, 48);
  Write(shmem::kEventKey, shmem::kActionPress, 0, 0, 0, 48);
  agent_->WriteEvent(CreateKeyEvent("@", 48, shmem::kActionPress));
  agent_->WriteEvent(CreateKeyEvent("@", 48, shmem::kActionRelease));
  const std::vector<std::string> expected = {
      "key-down Shift_L", "key-down at", "key-up Shift_L", "key-up 2",
      "key-down 0",       "key-up 0",    "key-down 0",     "key-up 0",
      "key-down Shift_L", "key-down at", "key-up Shift_L", "key-up 2",
  };
  EXPECT_TRUE(Eventually([&] { return LinesStarting(events_, "key-").size() >= expected.size(); }))
      << desk_->Output();
  EXPECT_EQ(LinesStarting(events_, "key-"), expected);
}

// The client's right edge shows the cursor named "right_side".
TEST_F(X11DeskTest, TheHitTestCodeFollowsTheCursorsName) {
  StartClient(0);
  // Ten pixels from the right edge of the 800 wide window, where the client shows its resize
  // cursor. The second move, to the middle, checks that the code goes back to 1 and does not stay
  // at 11.
  Write(shmem::kEventMouseMove, shmem::kActionMove, 790, 300, 0);
  EXPECT_TRUE(Eventually([&] { return agent_->GetLatestHitTest() == 11; }));
  Write(shmem::kEventMouseMove, shmem::kActionMove, 400, 300, 0);
  EXPECT_TRUE(Eventually([&] { return agent_->GetLatestHitTest() == 1; }));
}

// What the application plays is recorded from the sound server into the audio ring; while it
// plays nothing, the sound server sleeps and the ring stands still, until the tone starts.
TEST_F(X11DeskTest, SilenceLeavesTheAudioRingStillAndAToneAfterItReachesIt) {
  if (!OnPath("pulseaudio") || !OnPath("pacat")) GTEST_SKIP() << "PulseAudio is not installed";
  constexpr double kToneHz = 1000;
  auto dir = std::filesystem::temp_directory_path() / ("qvdesk_tone_" + testing::UniqueSessionId());
  std::filesystem::create_directories(dir);
  std::string tone = (dir / "tone.raw").string();
  {
    std::ofstream file(tone, std::ios::binary);
    for (int i = 0; i < 48000 * 30; ++i) {
      auto sample = static_cast<int16_t>(16000 * std::sin(2 * M_PI * kToneHz * i / 48000));
      file.write(reinterpret_cast<const char*>(&sample), 2);
      file.write(reinterpret_cast<const char*>(&sample), 2);
    }
  }
  const std::string play = (dir / "play").string();
  DeskProcess desk(Sprintf("while [ ! -e %s ]; do sleep 0.05; done; "
                           "exec pacat --raw --format=s16le --rate=48000 --channels=2 %s",
                           play.c_str(), tone.c_str()),
                   640, 480);
  auto write_pos = [&]() -> std::optional<uint32_t> {
    shmem::Mapping ring = testing::MapExisting(desk.names().audio);
    if (!ring) return std::nullopt;
    return testing::ReadAt<shmem::AudioSharedMemHeader>(ring, 0).WritePos;
  };
  // Still: the same position 300 ms apart and then 700 ms apart (the sink sleeps a second after
  // start-up). The ring holds exactly 500 ms, so a recording in full flow would come back to the
  // same position after any multiple of that; these spans are none.
  std::optional<uint32_t> still;
  ASSERT_TRUE(Eventually([&] {
    std::optional<uint32_t> before = write_pos();
    std::this_thread::sleep_for(300ms);
    still = write_pos();
    return before && still == before;
  })) << desk.Output();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(write_pos(), still);
  std::ofstream(play).close();
  // The newest 20 ms: loud, and crossing zero twice per period of the tone.
  auto newest_is_tone = [&] {
    shmem::Mapping ring = testing::MapExisting(desk.names().audio);
    if (!ring) return false;
    auto header = testing::ReadAt<shmem::AudioSharedMemHeader>(ring, 0);
    constexpr size_t kFrames = 960;
    int peak = 0;
    int crossings = 0;
    int16_t previous = 0;
    for (size_t i = 0; i < kFrames; ++i) {
      size_t position =
          (header.WritePos + shmem::kAudioRingBytes - (kFrames - i) * 4) % shmem::kAudioRingBytes;
      auto left = testing::ReadAt<int16_t>(ring, shmem::kAudioRingOffset + position);
      peak = std::max(peak, std::abs(static_cast<int>(left)));
      if (i > 0 && (previous < 0) != (left < 0)) ++crossings;
      previous = left;
    }
    return peak > 12000 && crossings >= 36 && crossings <= 44;
  };
  EXPECT_TRUE(Eventually(newest_is_tone)) << desk.Output();
  std::filesystem::remove_all(dir);
}

TEST_F(X11DeskTest, TheApplicationsEndEndsTheDeskWithItsStatus) {
  // exit is a shell builtin, so this case also depends on the desk running its --app text through
  // a shell.
  DeskProcess desk("exit 7", 640, 480);
  EXPECT_EQ(desk.WaitForExit(), 7) << desk.Output();
  EXPECT_FALSE(testing::MapExisting(desk.names().capture));
  EXPECT_FALSE(testing::MapExisting(desk.names().audio));
}

// Nothing is left behind: the application, the servers, their sockets and the private directory.
TEST_F(X11DeskTest, StoppingTheDeskStopsTheApplicationAndTheServers) {
  StartClient(0);
  auto pid_lines = LinesStarting(events_, "pid ");
  ASSERT_EQ(pid_lines.size(), 1u);
  pid_t client = std::stoi(pid_lines[0].substr(4));
  std::string output = desk_->Output();
  auto display_at = output.find("X server :");
  ASSERT_NE(display_at, std::string::npos) << output;
  std::istringstream line(output.substr(display_at + 10));
  int display = -1;
  std::string auth_file;
  line >> display >> auth_file;  // "N (DIR/Xauthority),"
  std::string private_dir = auth_file.substr(1, auth_file.rfind('/') - 1);
  ASSERT_TRUE(std::filesystem::exists(private_dir)) << private_dir;
  // A test running beside this one may start a server on the display number freed here, so the
  // socket counts as left behind only if it is still the same file: the same inode and the same
  // change time, since /tmp hands a freed inode number to the next file made there.
  const std::string socket_path = Sprintf("/tmp/.X11-unix/X%d", display);
  struct stat socket_before {};
  ASSERT_EQ(stat(socket_path.c_str(), &socket_before), 0) << socket_path;

  EXPECT_EQ(desk_->Stop(), 0);
  EXPECT_FALSE(Running(client));
  EXPECT_FALSE(std::filesystem::exists(private_dir));
  struct stat socket_after {};
  EXPECT_FALSE(stat(socket_path.c_str(), &socket_after) == 0 &&
               socket_after.st_ino == socket_before.st_ino &&
               socket_after.st_ctim.tv_sec == socket_before.st_ctim.tv_sec &&
               socket_after.st_ctim.tv_nsec == socket_before.st_ctim.tv_nsec)
      << socket_path;
  EXPECT_FALSE(testing::MapExisting(desk_->names().capture));
}

}  // namespace
}  // namespace qv::desk
