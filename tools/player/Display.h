#pragma once
// The X display the WebKit platform draws on. When $DISPLAY is unset or cannot be opened, the
// player starts its own Xvfb on a free display number and points $DISPLAY at it; that server is
// stopped when the player exits, whether it returns, calls exit, fails or is ended by SIGINT,
// SIGTERM, SIGHUP or SIGQUIT (and, should the player be killed outright, the server is told to
// end by the kernel as its parent dies).

#include <string>

namespace player {

// True when a display is usable ($DISPLAY opened, or an Xvfb of our own started). False with a
// readable message in `error` otherwise, e.g. when Xvfb is not installed. Starting a server says
// so on standard error: "vlm-player: no display: started Xvfb on :N (pid P)".
bool ensureDisplay(std::string& error);

// Whether ensureDisplay() started an Xvfb of ours, and its display (":99"); empty otherwise.
std::string ownDisplay();

}  // namespace player
