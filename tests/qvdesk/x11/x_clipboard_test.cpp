// The desk's X11 clipboard on a real Xvfb, against X clients of the test's own: an application
// that puts text on CLIPBOARD (as UTF8_STRING or STRING, whole or incrementally) and one that
// pastes (asks for TARGETS, UTF8_STRING, TEXT or STRING and takes incremental answers).
#include "qvdesk/x11/x_clipboard.h"

#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "qvdesk/x11/private_dir.h"
#include "qvdesk/x11/x_server.h"
#include "qvdesk/x11/xlib.h"
#include "shmem/clipboard_layout.h"

namespace qv::desk::x11 {
namespace {

bool HaveXvfb() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

// The texts the desk published, and an eventfd rung with each, so that a test can serve its
// own X client while it waits for one.
class Published {
 public:
  Published() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Published() { ::close(fd_); }

  void Add(const std::string& text) {
    {
      std::lock_guard lock(mu_);
      texts_.push_back(text);
    }
    uint64_t one = 1;
    (void)!::write(fd_, &one, sizeof one);
  }
  std::optional<std::string> Take() {
    std::lock_guard lock(mu_);
    if (texts_.empty()) return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex mu_;
  std::deque<std::string> texts_;
};

// A client of the test's own on the desk's X server, with a window of its own.
class Client {
 public:
  explicit Client(const XServer& server) : display_(OpenDisplay(server).value()) {
    window_ = XCreateSimpleWindow(d(), DefaultRootWindow(d()), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d(), window_, PropertyChangeMask);
    clipboard_ = Intern("CLIPBOARD");
    property_ = Intern("TEST_PASTE");
    incr_ = Intern("INCR");
  }
  ~Client() { XDestroyWindow(d(), window_); }

  Display* d() const { return display_.get(); }
  Atom Intern(const char* name) const { return XInternAtom(d(), name, False); }

  // An application's copy: owns CLIPBOARD and offers data as type only, in pieces of chunk bytes
  // when it is longer.
  void Copy(std::string data, Atom type, size_t chunk) {
    data_ = std::move(data);
    type_ = type;
    chunk_ = chunk;
    XSetSelectionOwner(d(), clipboard_, window_, CurrentTime);
    XFlush(d());
  }

  // Serves the copy's requests until the desk has published a text, which it returns.
  std::string ServeUntilPublished(Published& published) {
    std::optional<std::string> text;
    ServeUntil(published, [&] { return (text = published.Take()).has_value(); });
    return *text;
  }

  // Serves the copy's requests until done holds: looked at after every event or publication,
  // and every 10 ms for what rings neither (a log line).
  void ServeUntil(Published& published, const std::function<bool()>& done) {
    for (;;) {
      while (XPending(d()) > 0) {
        XEvent event;
        XNextEvent(d(), &event);
        Serve(event);
      }
      if (done()) return;
      pollfd fds[2] = {{ConnectionNumber(d()), POLLIN, 0}, {published.fd(), POLLIN, 0}};
      ::poll(fds, 2, 10);
    }
  }

  struct Paste {
    Atom type = None;
    int format = 0;
    std::string data;
    bool incremental = false;
  };
  // An application's paste of CLIPBOARD as target; none when the owner refused it.
  std::optional<Paste> PasteAs(Atom target) {
    XDeleteProperty(d(), window_, property_);
    XConvertSelection(d(), clipboard_, target, property_, window_, CurrentTime);
    XEvent event;
    do {
      XNextEvent(d(), &event);
    } while (event.type != SelectionNotify);
    if (event.xselection.property == None) return std::nullopt;
    Paste paste;
    ReadProperty(paste);
    if (paste.type != incr_) return paste;
    paste = Paste{};
    paste.incremental = true;
    for (;;) {
      XNextEvent(d(), &event);
      if (event.type != PropertyNotify || event.xproperty.atom != property_ ||
          event.xproperty.state != PropertyNewValue) {
        continue;
      }
      size_t before = paste.data.size();
      ReadProperty(paste);
      if (paste.data.size() == before) return paste;
    }
  }

 private:
  // Appends the property's bytes (as they are, whatever the format) and deletes it.
  void ReadProperty(Paste& paste) {
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    Atom type = None;
    XGetWindowProperty(d(), window_, property_, 0, 1 << 22, True, AnyPropertyType, &type,
                       &paste.format, &items, &after, &data);
    paste.type = type;
    size_t unit = paste.format == 32 ? sizeof(long) : paste.format / 8;
    if (data != nullptr) paste.data.append(reinterpret_cast<char*>(data), items * unit);
    XFree(data);
  }

  void Serve(const XEvent& event) {
    if (event.type == SelectionRequest) {
      const XSelectionRequestEvent& request = event.xselectionrequest;
      XSelectionEvent reply{};
      reply.type = SelectionNotify;
      reply.requestor = request.requestor;
      reply.selection = request.selection;
      reply.target = request.target;
      reply.time = request.time;
      if (request.target == type_) {
        reply.property = request.property;
        requestor_ = request.requestor;
        requestor_property_ = request.property;
        if (data_.size() > chunk_) {
          XSelectInput(d(), requestor_, PropertyChangeMask);
          long size = static_cast<long>(data_.size());
          XChangeProperty(d(), requestor_, requestor_property_, incr_, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          sent_ = 0;
        } else {
          Put(data_);
        }
      }
      XSendEvent(d(), request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
      XFlush(d());
    } else if (event.type == PropertyNotify && event.xproperty.window == requestor_ &&
               event.xproperty.atom == requestor_property_ &&
               event.xproperty.state == PropertyDelete && sent_ <= data_.size()) {
      size_t length = std::min(chunk_, data_.size() - sent_);
      Put(std::string_view(data_).substr(sent_, length));
      sent_ += length == 0 ? 1 : length;  // past the end once the empty piece went
    }
  }

  void Put(std::string_view data) {
    XChangeProperty(d(), requestor_, requestor_property_, type_, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    XFlush(d());
  }

  DisplayPtr display_;
  Window window_ = 0;
  Atom clipboard_, property_, incr_;
  std::string data_;
  Atom type_ = None;
  size_t chunk_ = 0;
  Window requestor_ = 0;
  Atom requestor_property_ = None;
  size_t sent_ = 0;
};

class XClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveXvfb()) GTEST_SKIP() << "Xvfb is missing";
    dir_ = PrivateDir::Create().value();
    server_ = XServer::Start(dir_->File("Xauthority"), 640, 480).value();
    auto clipboard =
        XClipboard::Start(*server_, [this](const std::string& text) { published_.Add(text); });
    ASSERT_TRUE(clipboard) << clipboard.error().message();
    clipboard_ = std::move(*clipboard);
    app_ = std::make_unique<Client>(*server_);
  }

  std::unique_ptr<PrivateDir> dir_;
  std::unique_ptr<XServer> server_;
  Published published_;
  std::unique_ptr<XClipboard> clipboard_;
  std::unique_ptr<Client> app_;
};

std::string Utf8Text(size_t bytes) {
  std::string text;
  while (text.size() + 4 <= bytes) text += "ab\xc3\xa9";  // "abé"
  text.append(bytes - text.size(), 'z');
  return text;
}

TEST_F(XClipboardTest, AnApplicationsCopyReachesTheAgent) {
  const Atom utf8 = app_->Intern("UTF8_STRING");
  struct Case {
    const char* what;
    std::string data;
    Atom type;
    size_t chunk;
    std::string published;
  };
  const Case cases[] = {
      {"UTF8_STRING", "Grüße, 世界 🙂", utf8, 1 << 20, "Grüße, 世界 🙂"},
      {"STRING only, Latin-1",
       "Gr\xfc\xdf"
       "e",
       XA_STRING, 1 << 20, "Grüße"},
      {"an empty text", "", utf8, 1 << 20, ""},
      {"1 MiB incrementally", Utf8Text(shmem::kClipboardMaxBytes), utf8, 64 * 1024,
       Utf8Text(shmem::kClipboardMaxBytes)},
  };
  for (const Case& c : cases) {
    app_->Copy(c.data, c.type, c.chunk);
    std::string text = app_->ServeUntilPublished(published_);
    EXPECT_EQ(text.size(), c.published.size()) << c.what;
    EXPECT_TRUE(text == c.published) << c.what;
  }
}

// Each refused copy is followed by a good one: the good one is the next text published.
TEST_F(XClipboardTest, ACopyAboveTheLimitOrNotUtf8IsRefusedWithALogLine) {
  const Atom utf8 = app_->Intern("UTF8_STRING");
  struct Case {
    const char* what;
    std::string data;
    size_t chunk;
    const char* logged;
  };
  const Case cases[] = {
      {"one byte above the limit, whole", std::string(shmem::kClipboardMaxBytes + 1, 's'), 1 << 22,
       "above the limit of 1 MiB"},
      {"one byte above the limit, in pieces", std::string(shmem::kClipboardMaxBytes + 1, 's'),
       100'000, "above the limit of 1 MiB"},
      {"not UTF-8", "secret\xff", 1 << 20, "not well-formed UTF-8"},
  };
  for (const Case& c : cases) {
    qv::testing::LogCapture log;
    app_->Copy(c.data, utf8, c.chunk);
    app_->ServeUntil(published_, [&] { return log.Contains(c.logged); });
    std::string next = "the next copy";
    app_->Copy(next, utf8, 1 << 20);
    EXPECT_EQ(app_->ServeUntilPublished(published_), next) << c.what << " was published";
    EXPECT_FALSE(log.Contains("secret")) << "the text is in the log";
  }
}

TEST_F(XClipboardTest, TheBrowsersTextIsPastedInEveryFormAndIsNotSentBack) {
  const std::string text = "Grüße 🙂";
  clipboard_->Own(text);
  struct Case {
    const char* target;
    const char* type;
    std::string data;
  };
  const Case cases[] = {
      {"UTF8_STRING", "UTF8_STRING", text},
      {"TEXT", "UTF8_STRING", text},
      {"STRING", "STRING",
       "Gr\xfc\xdf"
       "e ?"},
  };
  for (const Case& c : cases) {
    auto paste = app_->PasteAs(app_->Intern(c.target));
    ASSERT_TRUE(paste) << c.target << " refused";
    EXPECT_EQ(paste->type, app_->Intern(c.type)) << c.target;
    EXPECT_EQ(paste->data, c.data) << c.target;
  }
  auto targets = app_->PasteAs(app_->Intern("TARGETS"));
  ASSERT_TRUE(targets);
  std::vector<Atom> atoms(targets->data.size() / sizeof(long));
  std::memcpy(atoms.data(), targets->data.data(), atoms.size() * sizeof(long));
  for (const char* name : {"TARGETS", "UTF8_STRING", "TEXT", "STRING"}) {
    EXPECT_NE(std::ranges::find(atoms, app_->Intern(name)), atoms.end()) << name;
  }
  EXPECT_FALSE(app_->PasteAs(app_->Intern("image/png"))) << "a target that is no text";
  EXPECT_EQ(XGetSelectionOwner(app_->d(), XA_PRIMARY),
            XGetSelectionOwner(app_->d(), app_->Intern("CLIPBOARD")));

  // The desk's own ownership is no copy of an application: the next text published is the
  // application's.
  app_->Copy("the application's", app_->Intern("UTF8_STRING"), 1 << 20);
  EXPECT_EQ(app_->ServeUntilPublished(published_), "the application's");
}

TEST_F(XClipboardTest, ALargeTextIsPastedIncrementally) {
  const std::string text = Utf8Text(shmem::kClipboardMaxBytes);
  clipboard_->Own(text);
  auto paste = app_->PasteAs(app_->Intern("UTF8_STRING"));
  ASSERT_TRUE(paste);
  EXPECT_TRUE(paste->incremental) << "1 MiB went in one property change";
  EXPECT_EQ(paste->data.size(), text.size());
  EXPECT_TRUE(paste->data == text);
  // Another text after it: the transfer has ended.
  clipboard_->Own("small");
  auto small = app_->PasteAs(app_->Intern("UTF8_STRING"));
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->incremental);
  EXPECT_EQ(small->data, "small");
}

}  // namespace
}  // namespace qv::desk::x11
