// The HTTP server against a real socket on 127.0.0.1 (an ephemeral port): CORS, the access
// check, the index page, static files, health, the request log and the server task.
#include "app/http_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/http_routes.h"
#include "app/http_server_fixture.h"

namespace qv::app {
namespace {

using testing::HttpServerTest;
using testing::LogCapture;
using testing::StdoutCapture;
using testing::TestDir;

// The server has a token and the requests carry none, so a 204 on "/" and "/api/session" also
// shows that preflight is answered ahead of the access check. Browsers send no credentials with a
// preflight, and a 403 there would block the real request.
TEST_F(HttpServerTest, PreflightOnAnyPathIs204WithCorsAndNoHandler) {
  StartServer("secret");
  for (const char* path : {"/", "/nowhere", "/api/session", "/static/x.js"}) {
    auto response = Send("OPTIONS", path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 204) << path;
    EXPECT_EQ(response->body, "") << path;
    ExpectCors(*response);
  }
  // "/api/session" was among the paths, so an empty list shows that the session handler never
  // reached the service.
  EXPECT_TRUE(service_.calls.empty());
}

TEST_F(HttpServerTest, EveryAnswerCarriesCorsHeaders) {
  StartServer();
  // Written after the server has started: the index must be looked up when it is requested, not
  // once at start.
  web_.Write("index.html", "<html></html>");
  // The list mixes unknown paths, a wrong method and a failing handler with two successes, because
  // error answers can leave a server by another route than normal ones. The 500 comes from a
  // session request with an empty body.
  for (auto [method, path, status] :
       {std::tuple{"GET", "/nowhere", 404}, std::tuple{"GET", "/health", 200},
        std::tuple{"GET", "/", 200}, std::tuple{"GET", "/api/session", 405},
        std::tuple{"POST", "/api/other", 404}, std::tuple{"POST", "/api/session", 500}}) {
    auto response = Send(method, path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, status) << method << " " << path;
    ExpectCors(*response);
  }
}

TEST_F(HttpServerTest, HealthReportsThePortText) {
  StartServer();
  auto response = Send("GET", "/health");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  // The port is the configured text "0", not the number the system picked, which bound_port()
  // returns.
  EXPECT_EQ(response->body, R"({"port":"0","status":"ok"})");
  EXPECT_EQ(response->get_header_value("Content-Type"), "application/json; charset=utf-8");
}

// Clients that connect and never send a request each hold a connection until the read time-out;
// they must not keep the health probe (or the page, or the API) waiting behind them. A fixed
// pool of workers kept this request waiting for about 25 s behind 40 of them.
TEST_F(HttpServerTest, SilentConnectionsDoNotStallOtherClients) {
  StartServer();
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(server_->bound_port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The system completes the connection from the listen queue, so this succeeds whether or not
    // the server has accepted it yet.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    silent.push_back(fd);
  }
  // A client of its own, so that the short time-out applies to this request alone and the
  // connection is opened after the silent ones.
  httplib::Client probe("127.0.0.1", server_->bound_port());
  probe.set_read_timeout(3, 0);  // far below what waiting behind the silent ones takes
  auto response = probe.Get("/health");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  // Closed only after the probe has been answered; closing earlier would free the server and prove
  // nothing.
  for (int fd : silent) ::close(fd);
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
  // The first server still holds the port, so the second cannot bind it. Start itself returns no
  // error; the failure arrives through the exit queue, as it does for the whole agent.
  HttpServer second(HttpServerConfig{.port = std::to_string(server_->bound_port()),
                                     .web_dir = web_.path(),
                                     .session_token = "",
                                     .host = "127.0.0.1"},
                    api::MakeHandler(service_, "video", 30));
  ExitQueue exits;
  second.Start(exits);
  // Blocks until the server task has offered its error, so the log checks below need no delay.
  Error error = exits.Wait();
  EXPECT_EQ(error.message(), "listen tcp :" + std::to_string(server_->bound_port()) +
                                 ": bind: Address already in use");
  // The capture began after the first server's start, so this banner belongs to the second, which
  // prints it although its bind fails.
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
