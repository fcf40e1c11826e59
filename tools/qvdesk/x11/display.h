// A connection to the desk's X server. Each desk thread that talks to the server has its own.
// X protocol errors (a window gone between two requests) are logged instead of ending the desk.
#pragma once

#include <memory>

#include "common/error.h"
#include "qvdesk/x11/x_server.h"

struct _XDisplay;

namespace qv::desk::x11 {

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

[[nodiscard]] Result<DisplayPtr> OpenDisplay(const XServer& server);

}  // namespace qv::desk::x11
