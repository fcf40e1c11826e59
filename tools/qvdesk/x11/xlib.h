// Xlib and the X extensions the desk uses, for .cpp files only: Xlib defines Status and a few
// other common words as macros, which would clash with qv::Status, so the headers of this folder
// name Xlib's types only by their tags (_XDisplay, _XEvent).
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <xcb/shm.h>

#undef Status
