// The HTTP server against a real socket on 127.0.0.1 (an ephemeral port): CORS, the access
// check, the index page, static files, health, the request log and the server task.
#include "app/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/http_routes.h"
#include "app/http_server_fixture.h"

namespace qv::app {
namespace {

using testing::HttpServerTest;
using testing::LogCapture;
using testing::StdoutCapture;
using testing::TestDir;

// A connection to the server from source, a loopback address that stands for one client.
int ConnectFrom(const char* source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &local.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends until it closes, or until the head of an answer is in, or a generous
// deadline passes.
std::string ReadAnswerHead(int fd) {
  std::string text;
  char chunk[4096];
  while (text.find("\r\n\r\n") == std::string::npos) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 20000) <= 0) break;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  return text;
}

// True once the server has closed the connection (within a generous deadline).
bool ClosedByServer(int fd) {
  char chunk[4096];
  for (;;) {
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    if (::poll(&entry, 1, 20000) <= 0) return false;
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return true;
  }
}

void SendAll(int fd, std::string_view text) {
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

// No page of another site may read what the agent answers: without a configured origin no
// answer carries a CORS header, not even to the page's own origin, which needs none.
TEST_F(HttpServerTest, NoCorsHeadersWithoutAConfiguredOrigin) {
  StartServer();
  web_.Write("index.html", "<html></html>");
  const std::string own = "http://127.0.0.1:" + std::to_string(server_->bound_port());
  for (auto [method, path, status] :
       {std::tuple{"OPTIONS", "/nowhere", 204}, std::tuple{"OPTIONS", "/api/session", 204},
        std::tuple{"GET", "/nowhere", 404}, std::tuple{"GET", "/health", 200},
        std::tuple{"GET", "/", 200}, std::tuple{"GET", "/api/session", 405},
        std::tuple{"POST", "/api/other", 404}, std::tuple{"POST", "/api/session", 500}}) {
    for (const httplib::Headers& headers : {httplib::Headers{}, httplib::Headers{{"Origin", own}}}) {
      auto response = Send(method, path, "", headers);
      ASSERT_TRUE(response) << path;
      EXPECT_EQ(response->status, status) << method << " " << path;
      ExpectNoCors(*response);
    }
  }
  EXPECT_TRUE(service_.calls.empty());  // a preflight reaches no handler
}

// A configured origin gets the CORS headers, its preflight included; a page of any other site
// is refused before a handler runs, so it can neither read answers nor start sessions.
TEST_F(HttpServerTest, OnlyAConfiguredOriginGetsCorsAndOthersAreRefused) {
  HttpServerConfig config = Config("s3cret");
  config.allowed_origins = {"https://viewer.example"};
  StartServer(std::move(config));
  const httplib::Headers allowed = {{"Origin", "https://viewer.example"}};
  auto preflight = Send("OPTIONS", "/api/session", "", allowed);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 204);
  EXPECT_EQ(preflight->body, "");
  ExpectCors(*preflight, "https://viewer.example");
  auto session = Send("POST", "/api/session?token=s3cret", R"({"offer":"o"})", allowed);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 200);
  ExpectCors(*session, "https://viewer.example");
  ASSERT_EQ(service_.calls.size(), 1u);

  for (const char* origin : {"https://evil.example", "http://viewer.example", "null"}) {
    for (auto [method, path] : {std::pair{"OPTIONS", "/api/session"},
                                std::pair{"POST", "/api/session?token=s3cret"},
                                std::pair{"GET", "/health"}}) {
      auto response = Send(method, path, R"({"offer":"o"})", {{"Origin", origin}});
      ASSERT_TRUE(response) << origin << " " << path;
      EXPECT_EQ(response->status, 403) << origin << " " << method << " " << path;
      EXPECT_EQ(response->body, "Access denied: Origin not allowed");
      ExpectNoCors(*response);
    }
  }
  EXPECT_EQ(service_.calls.size(), 1u);
}

// A page whose name was rebound to this machine's address sends its own name as Host.
TEST_F(HttpServerTest, HostMustNameTheAgent) {
  HttpServerConfig config = Config();
  config.host_names = {"agent.internal"};
  StartServer(std::move(config));
  const std::string port = std::to_string(server_->bound_port());
  struct Case {
    std::string host;
    int status;
  };
  for (const Case& c : std::vector<Case>{{"localhost:" + port, 200},
                                         {"LocalHost", 200},
                                         {"127.0.0.1:" + port, 200},
                                         {"127.0.0.5", 200},
                                         {"[::1]:" + port, 200},
                                         {"agent.internal:" + port, 200},
                                         {"Agent.Internal", 200},
                                         {"evil.example:" + port, 403},
                                         {"evil.example", 403},
                                         {"localhost.evil.example", 403},
                                         {"127.0.0.1.evil.example", 403},
                                         {"198.51.100.7:" + port, 403}}) {
    auto response = Send("GET", "/health", "", {{"Host", c.host}});
    ASSERT_TRUE(response) << c.host;
    EXPECT_EQ(response->status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(response->body, "Access denied: Host not allowed");
    }
  }
}

// The refusal comes while the client has sent only the head: the body is never read, so the
// server neither buffers it nor waits for it.
TEST_F(HttpServerTest, BodiesAreRefusedBeforeTheyAreRead) {
  StartServer("s3cret");
  struct Case {
    const char* what;
    std::string head;
    const char* status_line;
  };
  const std::vector<Case> cases = {
      {"a gibibyte", "POST /api/session?token=s3cret HTTP/1.1\r\nHost: localhost\r\n"
                     "Content-Length: 1073741824\r\n\r\n", "HTTP/1.1 413 "},
      {"just over the cap", "POST /api/session?token=s3cret HTTP/1.1\r\nHost: localhost\r\n"
                            "Content-Length: 262145\r\n\r\n", "HTTP/1.1 413 "},
      {"no stated length", "POST /api/session?token=s3cret HTTP/1.1\r\nHost: localhost\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n", "HTTP/1.1 411 "},
      {"no token", "POST /api/session HTTP/1.1\r\nHost: localhost\r\n"
                   "Content-Length: 100000\r\n\r\n", "HTTP/1.1 403 "},
      {"wrong token", "POST /api/session?token=guess HTTP/1.1\r\nHost: localhost\r\n"
                      "Content-Length: 1073741824\r\n\r\n", "HTTP/1.1 403 "},
  };
  for (const Case& c : cases) {
    int fd = ConnectFrom("127.0.0.1", server_->bound_port());
    ASSERT_GE(fd, 0);
    SendAll(fd, c.head);
    EXPECT_TRUE(ReadAnswerHead(fd).starts_with(c.status_line)) << c.what;
    ::close(fd);
  }
  EXPECT_TRUE(service_.calls.empty());
  // A body within the cap still reaches the API.
  auto accepted =
      Send("POST", "/api/session?token=s3cret", R"({"offer":")" + std::string(200000, 'o') + "\"}");
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->status, 200);
}

// Clients that connect and never send a request each hold a connection until the read time-out;
// they must not keep the health probe (or the page, or the API) waiting behind them. A fixed
// pool of workers kept this request waiting for about 25 s behind 40 of them (40 clients here,
// each within its own share of connections).
TEST_F(HttpServerTest, SilentConnectionsDoNotStallOtherClients) {
  StartServer();
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    int fd = ConnectFrom(("127.0.1." + std::to_string(i + 1)).c_str(), server_->bound_port());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  httplib::Client probe("127.0.0.1", server_->bound_port());
  probe.set_read_timeout(3, 0);  // far below what waiting behind the silent ones takes
  auto response = probe.Get("/health");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  for (int fd : silent) ::close(fd);
}

// Clients that connect and never finish a request must not keep the health probe (or the page,
// or the API) waiting behind them: one address gets only its share of connections, the rest
// are turned away at once. A pool of threads shared by all kept this request waiting for 5-8 s
// behind 300 of them.
TEST_F(HttpServerTest, SlowHeadsOfOneClientDoNotStallOthers) {
  StartServer();
  std::vector<int> slow;
  for (int i = 0; i < 300; ++i) {
    int fd = ConnectFrom("127.0.0.2", server_->bound_port());
    ASSERT_GE(fd, 0);
    (void)::send(fd, "GET /health HTTP/1.1\r\nHo", 25, MSG_NOSIGNAL);
    slow.push_back(fd);
  }
  httplib::Client probe("127.0.0.1", server_->bound_port());
  probe.set_read_timeout(3, 0);  // far below what waiting behind the slow ones takes
  auto response = probe.Get("/health");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  // Beyond its share the slow client was told so and closed.
  EXPECT_TRUE(ReadAnswerHead(slow.back()).starts_with("HTTP/1.1 503 ")) << "connection 300";
  for (int fd : slow) ::close(fd);
}

// A head that trickles in, a byte now and then, never hits a per-read time-out; the whole
// request has a deadline instead.
TEST_F(HttpServerTest, ARequestThatNeverCompletesIsCutOff) {
  HttpServerConfig config = Config();
  config.limits.request.request_timeout = std::chrono::milliseconds(300);
  StartServer(std::move(config));
  int fd = ConnectFrom("127.0.0.1", server_->bound_port());
  ASSERT_GE(fd, 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    const std::string head = "GET /health HTTP/1.1\r\nX-Pad: " + std::string(100000, 'a');
    for (size_t i = 0; i < head.size() && !stop; ++i) {
      if (::send(fd, &head[i], 1, MSG_NOSIGNAL) != 1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // pacing, not waiting
    }
  });
  EXPECT_TRUE(ClosedByServer(fd));
  stop = true;
  trickle.join();
  ::close(fd);
}

TEST_F(HttpServerTest, TokenGuardsIndexAndApiButNotStaticOrHealth) {
  web_.Write("index.html", "<html>ui</html>");
  web_.Write("app.js", "let x;");
  StartServer("s3cret");
  LogCapture log;
  for (const char* path : {"/", "/api/session"}) {
    // Besides a missing and a plainly wrong token, the list has one that is a character short and
    // one that is a character long, so a comparison of prefixes would fail. "/api/session" answers
    // 403 here although GET is the wrong method for it, which shows that the token is checked
    // before the method.
    for (const char* query : {"", "?token=wrong", "?token=s3cre", "?token=s3cret2"}) {
      auto response = Send("GET", std::string(path) + query);
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, 403) << path << query;
      EXPECT_EQ(response->body, "Access denied: Invalid session token");
    }
  }
  // The refused token must not appear in the log, since a mistyped one may be close to the real
  // one.
  EXPECT_EQ(log.Text().find("wrong"), std::string::npos) << log.Text();
  EXPECT_NE(log.Text().find("⚠️ Invalid session token"), std::string::npos) << log.Text();

  auto index = Send("GET", "/?token=s3cret");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<html>ui</html>");
  EXPECT_NE(log.Text().find("✓ Session token validated"), std::string::npos);
  auto api = Send("POST", "/api/session?token=s3cret", R"({"offer":"o"})");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->status, 200);
  // Requested without a token: these two paths stay open while the server has one set.
  for (const char* path : {"/static/app.js", "/health"}) {
    auto response = Send("GET", path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200) << path;
  }
}

TEST_F(HttpServerTest, WithoutTokenTheIndexIsServedToEveryone) {
  web_.Write("index.html", "<html>ui</html>");
  // An empty session token turns the access check off; the same request gets a 403 once a token is
  // set.
  StartServer();
  auto response = Send("GET", "/");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "<html>ui</html>");
  EXPECT_EQ(response->get_header_value("Content-Type"), "text/html; charset=utf-8");
}

TEST_F(HttpServerTest, MissingWebDirectoryIsLoggedAndTheIndexIs404) {
  // Created before StartServer, because the server reports on the web directory while it starts.
  LogCapture log;
  std::string missing = web_.path() + "/no-such-dir";
  StartServer("", missing);
  EXPECT_NE(log.Text().find("⚠️  Web directory not found: " + missing + "\n"),
            std::string::npos);
  EXPECT_NE(log.Text().find("⚠️  Web UI will not be available\n"), std::string::npos);
  // A missing directory does not stop the server: it starts and answers 404 for the page and for
  // static files alike.
  for (const char* path : {"/", "/static/index.html"}) {
    auto response = Send("GET", path);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 404) << path;
  }
  EXPECT_EQ(Send("GET", "/")->body, "Web UI not available. index.html not found.");
}

TEST_F(HttpServerTest, ExistingWebDirectoryIsLoggedAsFound) {
  LogCapture log;
  StartServer();
  EXPECT_NE(log.Text().find("✓ Web directory found: " + web_.path() + "\n"), std::string::npos);
}

TEST_F(HttpServerTest, StaticFilesStayInsideTheWebDirectory) {
  TestDir outside;
  std::string secret = outside.Write("secret.txt", "secret");
  // The web directory lies one level below web_, so private.txt really exists right beside it. A
  // 404 for "../private.txt" therefore comes from a refusal and not from a missing file.
  std::string web = web_.path() + "/web";
  ASSERT_EQ(::mkdir(web.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((web + "/sub").c_str(), 0755), 0);
  web_.Write("web/sub/a.js", "let a;");
  web_.Write("private.txt", "private");
  // This link leads out of the web directory and must give 404; alias.js below leads to a file
  // inside and must be served. What counts is where the path ends up, not whether a link is
  // involved.
  ASSERT_EQ(::symlink(secret.c_str(), (web + "/leak.txt").c_str()), 0);
  ASSERT_EQ(::symlink((web + "/sub/a.js").c_str(), (web + "/alias.js").c_str()), 0);
  StartServer("", web);

  auto served = Send("GET", "/static/sub/a.js");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->body, "let a;");
  EXPECT_EQ(served->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Send("GET", "/static/alias.js")->status, 200);
  // The parent directory is tried plainly, percent-encoded and behind a real subdirectory, since a
  // check made before decoding or resolving would miss some of them. Directories give 404 as well,
  // with or without the final slash, so no listing is shown.
  for (const char* path :
       {"/static/../private.txt", "/static/%2e%2e/private.txt", "/static/sub/../../private.txt",
        "/static/leak.txt", "/static/sub", "/static/sub/", "/static/", "/static",
        "/static/missing.js", "/static/a.js%00"}) {
    auto response = Send("GET", path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 404) << path;
    EXPECT_EQ(response->body.find("secret"), std::string::npos) << path;
  }
}

TEST_F(HttpServerTest, StaticFilesHonourHeadRangesAndConditions) {
  web_.Write("data.txt", "0123456789");
  StartServer();
  auto head = Send("HEAD", "/static/data.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // HEAD sends no body but must still give the length GET would have: ten digits, so 10.
  EXPECT_EQ(head->get_header_value("Content-Length"), "10");

  // Both ends of a byte range count, so 2-4 covers offsets 2, 3 and 4, which is three bytes.
  auto range = Send("GET", "/static/data.txt", "", {{"Range", "bytes=2-4"}});
  ASSERT_TRUE(range);
  EXPECT_EQ(range->status, 206);
  EXPECT_EQ(range->body, "234");

  auto full = Send("GET", "/static/data.txt");
  ASSERT_TRUE(full);
  std::string modified = full->get_header_value("Last-Modified");
  ASSERT_FALSE(modified.empty());
  // Sending back the server's own Last-Modified text means the file is not newer, hence 304
  // without a body.
  auto unchanged = Send("GET", "/static/data.txt", "", {{"If-Modified-Since", modified}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->body, "");
  // The file was written during this test, long after 2001, so the full answer is due.
  auto stale =
      Send("GET", "/static/data.txt", "", {{"If-Modified-Since", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
}

TEST_F(HttpServerTest, RequestLogLeavesOutTheQueryString) {
  StartServer("s3cret");
  // Begins after StartServer, so the start-up output is not part of the text searched.
  StdoutCapture out;
  ASSERT_TRUE(Send("GET", "/health?token=s3cret"));
  ASSERT_TRUE(Send("GET", "/?token=guess"));
  ASSERT_TRUE(Send("GET", "/health"));  // on the same connection, so the others are logged
  std::string text = out.Text();
  EXPECT_NE(text.find("| 200 |"), std::string::npos) << text;
  // The closing quote and the line break directly after the path prove that the query was cut off,
  // not merely masked.
  EXPECT_NE(text.find("GET     \"/health\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("| 403 |"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("guess"), std::string::npos) << text;
}

TEST_F(HttpServerTest, PortInUseGoesToTheExitQueueAfterTheBanner) {
  StartServer();
  LogCapture log;
  HttpServerConfig config = Config();
  config.port = std::to_string(server_->bound_port());
  HttpServer second(std::move(config), api::MakeHandler(service_, "video", 30));
  ExitQueue exits;
  second.Start(exits);
  Error error = exits.Wait();
  EXPECT_EQ(error.message(), "listen tcp :" + std::to_string(server_->bound_port()) +
                                 ": bind: Address already in use");
  EXPECT_NE(log.Text().find("║          HTTP Server Started           ║\n"), std::string::npos);
  EXPECT_NE(log.Text().find("✓ Health: http://localhost:" + std::to_string(server_->bound_port()) +
                            "/health\n"),
            std::string::npos);
}

TEST_F(HttpServerTest, StoppingTheServerPutsItsErrorOnTheExitQueue) {
  StartServer();
  // Destroying the server ends its task, which offers a last error to exits_; the queue is a
  // separate member and can still be read. A regular stop is thus reported as an error text too.
  server_.reset();
  EXPECT_EQ(exits_.Wait().message(), "http: Server closed");
}

// The presented token may be shorter, longer or empty, and each of these must count as different.
// The last case gives its length explicitly because a plain literal would end at the zero byte:
// "a\0c" has three bytes and must not equal "a", as it would in a C string comparison.
TEST(TokensEqualTest, ComparesBytesAndLengths) {
  struct Case {
    std::string_view expected, presented;
    bool equal;
  };
  for (const Case& c : std::vector<Case>{{"abc", "abc", true},
                                         {"abc", "abd", false},
                                         {"abc", "ab", false},
                                         {"abc", "abcd", false},
                                         {"abc", "", false},
                                         {std::string_view("a\0c", 3), "a", false}}) {
    EXPECT_EQ(TokensEqual(c.expected, c.presented), c.equal) << c.expected << "/" << c.presented;
  }
}

}  // namespace
}  // namespace qv::app
