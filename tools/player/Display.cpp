/*
 * Finds a usable X display or starts a private Xvfb and makes it the process's display.
 * ensureDisplay() tries $DISPLAY first, then forks the server and waits on a pipe for its display
 * number before it changes the environment. The server's pid is kept in a global that the exit and
 * signal handlers read, and it is set to zero once the server is being stopped or has been reaped.
 * Call it before the toolkit or child processes read the environment.
 */
#include "Display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace player {

namespace {

// The Xvfb we started, read by the exit and signal handlers (so a plain sig_atomic-sized pid).
volatile pid_t gServerPid = 0;
// Set after a server has reported its number, for example ":99"; while it is empty, no server of
// ours is ready.
std::string gOwnDisplay;

bool canOpen(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    xcb_connection_t* connection = xcb_connect(name, nullptr);
    // A failed attempt is reported through the connection object, not by a null pointer, and that
    // object still has to be released with xcb_disconnect.
    const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
    if (connection != nullptr) xcb_disconnect(connection);
    return ok;
}

std::string findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in PATH means the current folder.
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + program;
        struct stat st {};
        // The regular-file test is needed because a folder can also pass the X_OK check.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

void stopServer() {
    const pid_t pid = gServerPid;
    if (pid <= 0) return;
    // Cleared before the kill, so a signal handler that interrupts the wait does not signal the
    // same server again.
    gServerPid = 0;
    ::kill(pid, SIGTERM);
    // Reap it so it is gone before we are; Xvfb ends promptly on SIGTERM.
    int status = 0;
    // Up to 200 rounds of 10 ms, about 2 seconds, before SIGKILL.
    for (int i = 0; i < 200; ++i) {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        // An error other than EINTR means there is no such child left to wait for.
        if (r == pid || (r < 0 && errno != EINTR)) return;
        ::usleep(10 * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// Raising the signal again under its default action lets whoever started the player see that it
// was ended by that signal.
void onSignal(int signal) {
    // Only async-signal-safe calls here: kill, waitpid, then end by the same signal.
    const pid_t pid = gServerPid;
    if (pid > 0) {
        gServerPid = 0;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void installCleanup() {
    // Covers a return from main and calls of exit; a process ended by a signal runs no atexit
    // functions, hence the handlers below.
    std::atexit(stopServer);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        ::sigaction(s, &action, nullptr);
    }
}

// Reads Xvfb's display number from `fd` (it writes "N\n" once it accepts connections).
bool readDisplayNumber(int fd, pid_t pid, std::string& number, std::string& error) {
    // One deadline for the whole wait: each poll gets the time that is left, so partial reads and
    // interruptions do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            error = "Xvfb did not report its display within 15 s";
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR) continue;
            error = std::string("waiting for Xvfb: ") + std::strerror(errno);
            return false;
        }
        if (ready == 0) continue;
        char buffer[64];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End of file means the server is gone, because the parent closed its own copy of the
        // write end before calling this.
        if (n <= 0) {
            int status = 0;
            // Once reaped, the pid may be given to another process, so it is forgotten here and
            // stopServer() then does nothing.
            if (::waitpid(pid, &status, WNOHANG) == pid) gServerPid = 0;
            error = "Xvfb ended before it reported a display";
            // 127 is the status the child exits with when execv fails.
            if (WIFEXITED(status) && WEXITSTATUS(status) == 127) error = "Xvfb could not be started";
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    number = text.substr(0, text.find('\n'));
    // Digits alone are accepted: "99" and a newline give "99", while an empty line or other text
    // is an error.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        error = "Xvfb reported an unreadable display '" + number + "'";
        return false;
    }
    return true;
}

}  // namespace

std::string ownDisplay() {
    return gOwnDisplay;
}

bool ensureDisplay(std::string& error) {
    // A repeated call returns at once if our server was started earlier.
    if (!gOwnDisplay.empty() || canOpen(std::getenv("DISPLAY"))) return true;

    // A full path is needed because execv does not search PATH.
    const std::string xvfb = findInPath("Xvfb");
    if (xvfb.empty()) {
        const char* display = std::getenv("DISPLAY");
        error = std::string(display != nullptr && *display != '\0'
                                ? "cannot open display '" + std::string(display) + "'"
                                : "no display ($DISPLAY is not set)") +
                " and Xvfb is not installed (install the xvfb package, or set DISPLAY)";
        return false;
    }

    int fds[2];
    if (::pipe(fds) != 0) {
        error = std::string("cannot start Xvfb: ") + std::strerror(errno);
        return false;
    }
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    installCleanup();
    // Taken before the fork so that the child can compare it with its current parent.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot start Xvfb: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // The server ends with us even if we are killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come, so the child
        // leaves at once.
        if (::getppid() != parent) ::_exit(1);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        // The write end stays open across execv, and Xvfb is told its number so that it can report
        // there; the read end is marked close-on-exec.
        const std::string fd = std::to_string(fds[1]);
        const char* argv[] = {xvfb.c_str(),   "-displayfd", fd.c_str(), "-screen", "0",
                              "1280x1024x24", "-nolisten",  "tcp",      nullptr};
        ::execv(xvfb.c_str(), const_cast<char* const*>(argv));
        ::_exit(127);
    }
    gServerPid = pid;
    ::close(fds[1]);
    std::string number;
    const bool ok = readDisplayNumber(fds[0], pid, number, error);
    ::close(fds[0]);
    if (!ok) {
        // Also ends a server that is running but reported too late or unreadably.
        stopServer();
        return false;
    }
    gOwnDisplay = ":" + number;
    ::setenv("DISPLAY", gOwnDisplay.c_str(), 1);
    // GTK is to draw on this server, not on a Wayland compositor it might find.
    ::setenv("GDK_BACKEND", "x11", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "vlm-player: no display: started Xvfb on %s (pid %d)\n", gOwnDisplay.c_str(),
                 static_cast<int>(pid));
    return true;
}

}  // namespace player
