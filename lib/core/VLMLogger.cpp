#include "lib/core/VLMLogger.h"

#include "lib/core/VLMNumericLocale.h"

#include <errno.h>  // program_invocation_short_name

#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "lib/core/VLMConfiguration.h"
#include "platform/Process.h"
#include "vlm/VLMLog.h"

namespace {

// Appends printf-formatted text in the C numeric locale (statements, URLs and log lines are built
// with it: their numbers must not follow the host's locale). Nearly every text fits the buffer on
// the stack: one formatting pass, no sizing pass.
void appendFormatted(std::string& out, const char* format, va_list args) {
    vlm::detail::CNumericLocaleScope cNumbers;
    char buffer[512];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (needed <= 0) return;
    if (static_cast<std::size_t>(needed) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(needed));
        return;
    }
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(needed));
    std::vsnprintf(out.data() + start, static_cast<std::size_t>(needed) + 1, format, args);
}

// The line a system log would record: "<Mon dd HH:MM:SS> <process>[<pid>]: <message>", the day
// space-padded as syslog writes it. Written with one call so lines of concurrent threads do not mix.
// Debug lines are written on every load, so the line's head (stamp, process, pid) is made once a
// second per thread, not for each line, and the line is put together in a buffer the thread keeps.
std::string& lineWithHead() {
    thread_local std::time_t headSecond = -1;
    thread_local pid_t headPid = -1;
    thread_local std::string head;
    thread_local std::string line;
    const std::time_t now = std::time(nullptr);
    // Read without a system call (refreshed in a forked child).
    const pid_t pid = vlm::platform::currentProcessId();
    if (now != headSecond || pid != headPid) {
        char stamp[32] = {};
        std::tm local{};
        if (localtime_r(&now, &local) != nullptr)
            std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
        head = stamp;
        head += ' ';
        head += program_invocation_short_name;
        head += '[' + std::to_string(pid) + "]: ";
        headSecond = now;
        headPid = pid;
    }
    // A rare very long line does not stay allocated for the life of the thread.
    constexpr std::size_t kKeptCapacity = 4096;
    if (line.capacity() > kKeptCapacity) std::string().swap(line);
    line.assign(head);
    return line;
}

void writeLine(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void writeToStandardError(std::string_view message) {
    std::string& line = lineWithHead();
    line += message;
    line += '\n';
    writeLine(line);
}

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

// Never destroyed, so threads still logging while the process exits find a valid sink.
std::shared_ptr<const VLMLogger::Sink>& installedSink() {
    static auto* sink = new std::shared_ptr<const VLMLogger::Sink>();
    return *sink;
}
std::shared_ptr<const VLMLog::Handler>& installedHandler() {
    static auto* handler = new std::shared_ptr<const VLMLog::Handler>();
    return *handler;
}

// Whether a sink or a host handler takes the lines (else they go to standard error).
bool linesAreTaken() {
    std::lock_guard lock(sinkMutex());
    return (installedSink() && *installedSink()) || (installedHandler() && *installedHandler());
}

// The record a host's handler gets is made only when there is one.
void emit(VLMLogLevel level, std::string&& message, std::string&& text, const char* function = nullptr,
          int line = 0) {
    std::shared_ptr<const VLMLogger::Sink> sink;
    std::shared_ptr<const VLMLog::Handler> handler;
    {
        std::lock_guard lock(sinkMutex());
        sink = installedSink();
        handler = installedHandler();
    }
    // Called outside the lock: a sink or handler may itself log or swap them. The library's own
    // sink (tests, the player) comes before the host's handler.
    if (sink && *sink) {
        (*sink)(text);
    } else if (handler && *handler) {
        VLMLogRecord r;
        r.level = level;
        r.message = std::move(message);
        r.text = std::move(text);
        if (level == VLMLogLevel::Debug) {
            r.function = function ? function : "(null)";
            r.line = line;
        }
        (*handler)(r);
    } else {
        writeToStandardError(text);
    }
}

}  // namespace

VLMLog::Handler VLMLog::setHandler(Handler handler) {
    auto replacement = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    std::lock_guard lock(sinkMutex());
    auto previous = std::exchange(installedHandler(), std::move(replacement));
    return previous ? *previous : Handler();
}

VLMLogger::Sink VLMLogger::setSink(Sink sink) {
    auto replacement = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
    std::lock_guard lock(sinkMutex());
    auto previous = std::exchange(installedSink(), std::move(replacement));
    return previous ? *previous : Sink();
}

bool VLMLogger::isEnabled() {
    return VLMConfiguration::sharedInstance().isLoggingEnabled();
}

std::string VLMLogger::formatV(const char* format, va_list args) {
    if (format == nullptr) return "(null)";
    std::string out;
    appendFormatted(out, format, args);
    return out;
}

std::string VLMLogger::format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = formatV(format, args);
    va_end(args);
    return out;
}

void VLMLogger::debug(const char* function, int line, const char* format, ...) {
    const std::string_view where = function ? function : "(null)";
    char number[16];
    const auto digits = std::to_chars(number, number + sizeof number, line).ptr;
    constexpr std::string_view kStart = "\nDEBUG -> ", kPlace = " \n(";
    va_list args;
    va_start(args, format);
    if (!linesAreTaken()) {
        // The usual case: the line is put together in place, after its head, and written.
        std::string& out = lineWithHead();
        out += kStart;
        if (format == nullptr)
            out += "(null)";
        else
            appendFormatted(out, format, args);
        va_end(args);
        out += kPlace;
        out += where;
        out += ':';
        out.append(number, digits);
        out += ")\n";
        writeLine(out);
        return;
    }
    std::string message = formatV(format, args);
    va_end(args);
    // The line's frame in one string of its final size.
    std::string text;
    text.reserve(kStart.size() + message.size() + kPlace.size() + where.size() + (digits - number) + 2);
    text += kStart;
    text += message;
    text += kPlace;
    text += where;
    text += ':';
    text.append(number, digits);
    text += ')';
    emit(VLMLogLevel::Debug, std::move(message), std::move(text), function, line);
}

// The gated levels check the flag themselves too, so a direct call (not through the macros) still
// neither formats nor writes while logging is off.
void VLMLogger::error(const char* format, ...) {
    if (!isEnabled()) return;
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\n-------------\nVLM Error : " + message + "\n-------------\n";
    emit(VLMLogLevel::Error, std::move(message), std::move(text));
}

void VLMLogger::errorAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\n-------------\nVLM Error : " + message + "\n-------------\n";
    emit(VLMLogLevel::Error, std::move(message), std::move(text));
}

void VLMLogger::warning(const char* format, ...) {
    if (!isEnabled()) return;
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\n-------------\nVLM Warning : " + message + "\n-------------\n";
    emit(VLMLogLevel::Warning, std::move(message), std::move(text));
}

void VLMLogger::info(const char* format, ...) {
    if (!isEnabled()) return;
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\nVLM Info : " + message;
    emit(VLMLogLevel::Info, std::move(message), std::move(text));
}
