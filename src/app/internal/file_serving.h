// Serving files of the web directory: resolving a request's path inside the directory without
// any way out of it, and answering with a file (content type from its extension, conditional
// requests by modification time; range requests are left to the server). Stateless; safe from
// any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace qv::app::internal {

// The real path of the regular file at relative path inside dir, or none when the path names
// no such file, climbs with "..", holds a NUL byte, or resolves (through symbolic links)
// outside dir.
std::optional<std::string> ResolveUnder(const std::string& dir, std::string_view relative);

// The content type for a file name's extension.
std::string ContentTypeFor(std::string_view file_name);

// Answers with the file at path; false when it cannot be read (nothing written then).
bool ServeFile(const httplib::Request& request, httplib::Response& response,
               const std::string& path);

}  // namespace qv::app::internal
