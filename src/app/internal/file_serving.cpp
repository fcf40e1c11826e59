/*
 * Turns a request's relative path into a real file and answers with its contents. ResolveUnder
 * checks the path as text first, then resolves it through the file system and compares the result
 * with the resolved root. ServeFile takes a path as given, without that check, and chooses between
 * a 304 and the whole file read into memory. Dates pass through HttpDate and ParseHttpDate in one
 * format, so a client can send back the Last-Modified value it received.
 */
#include "app/internal/file_serving.h"

#include <httplib.h>
#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <utility>

namespace qv::app::internal {
namespace {

std::optional<std::string> RealPath(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The added slash makes the prefix end at a directory boundary: root /srv/web accepts
// /srv/web/a.js but not /srv/web2/a.js. A root of "/" already ends in one.
bool Within(const std::string& root, const std::string& file) {
  return file.starts_with(root.ends_with('/') ? root : root + "/");
}

// Compares whole segments, so "a/../b" climbs while "a..b" does not.
bool Climbs(std::string_view relative) {
  for (size_t start = 0; start <= relative.size();) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    if (relative.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string HttpDate(time_t when) {
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return text;
}

std::optional<time_t> ParseHttpDate(const std::string& text) {
  std::tm utc{};
  const char* end = ::strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
  // Text left over after the date makes it invalid, and NotModified then lets the full file be
  // sent.
  if (end == nullptr || *end != '\0') return std::nullopt;
  return ::timegm(&utc);
}

// A client that holds the file as of its last modification (to the second) gets 304.
bool NotModified(const httplib::Request& request, time_t modified) {
  // If-None-Match takes precedence over the date in HTTP, so its presence turns the date check
  // off.
  if (!request.has_header("If-Modified-Since") || request.has_header("If-None-Match")) {
    return false;
  }
  auto since = ParseHttpDate(request.get_header_value("If-Modified-Since"));
  return since && modified <= *since;
}

}  // namespace

std::optional<std::string> ResolveUnder(const std::string& dir, std::string_view relative) {
  // The NUL test must come before RealPath, which passes a C string and would see only the part
  // before the NUL.
  if (relative.find('\0') != std::string_view::npos || Climbs(relative)) return std::nullopt;
  auto root = RealPath(dir);
  auto file = RealPath(dir + "/" + std::string(relative));
  if (!root || !file || !Within(*root, *file)) return std::nullopt;
  struct stat info {};
  if (::stat(file->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return file;
}

std::string ContentTypeFor(std::string_view file_name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".wasm", "application/wasm"},
      {".woff2", "font/woff2"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The match is case-sensitive: "A.PNG" gets the fallback type.
    if (file_name.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

bool ServeFile(const httplib::Request& request, httplib::Response& response,
               const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (NotModified(request, info.st_mtime)) {
    response.status = 304;
    return true;
  }
  // Opening and reading finish before the response is touched, so the caller can still turn a
  // false into its own answer.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string body{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return false;
  response.set_header("Last-Modified", HttpDate(info.st_mtime));
  // The status stays unset: the server makes it 200, or 206 with the requested ranges.
  response.set_content(std::move(body), ContentTypeFor(path));
  return true;
}

}  // namespace qv::app::internal
