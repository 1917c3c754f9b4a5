#include "lib/core/VLMLogger.h"

#include "lib/core/VLMNumericLocale.h"

#include <errno.h>  // program_invocation_short_name
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/core/VLMConfiguration.h"
#include "vlm/VLMLog.h"

namespace {

// The line a system log would record: "<Mon dd HH:MM:SS> <process>[<pid>]: <message>", the day
// space-padded as syslog writes it. Written with one call so lines of concurrent threads do not mix.
void writeToStandardError(const std::string& message) {
    char stamp[32] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
    std::string line = stamp;
    line += ' ';
    line += program_invocation_short_name;
    line += '[' + std::to_string(::getpid()) + "]: ";
    line += message;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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

void emit(const VLMLogRecord& r) {
    std::shared_ptr<const VLMLogger::Sink> sink;
    std::shared_ptr<const VLMLog::Handler> handler;
    {
        std::lock_guard lock(sinkMutex());
        sink = installedSink();
        handler = installedHandler();
    }
    // Called outside the lock: a sink or handler may itself log or swap them. The library's own
    // sink (tests, the player) comes before the host's handler.
    if (sink && *sink)
        (*sink)(r.text);
    else if (handler && *handler)
        (*handler)(r);
    else
        writeToStandardError(r.text);
}

VLMLogRecord record(VLMLogLevel level, std::string message, std::string text) {
    VLMLogRecord r;
    r.level = level;
    r.message = std::move(message);
    r.text = std::move(text);
    return r;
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
    // Statements, URLs and log lines are built with this: their numbers must not follow the
    // host's locale.
    vlm::detail::CNumericLocaleScope cNumbers;
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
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
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string where = function ? function : "(null)";
    std::string text = "\nDEBUG -> " + message + " \n(" + where + ":" + std::to_string(line) + ")";
    VLMLogRecord r = record(VLMLogLevel::Debug, std::move(message), std::move(text));
    r.function = std::move(where);
    r.line = line;
    emit(r);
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
    emit(record(VLMLogLevel::Error, std::move(message), std::move(text)));
}

void VLMLogger::errorAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\n-------------\nVLM Error : " + message + "\n-------------\n";
    emit(record(VLMLogLevel::Error, std::move(message), std::move(text)));
}

void VLMLogger::warning(const char* format, ...) {
    if (!isEnabled()) return;
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\n-------------\nVLM Warning : " + message + "\n-------------\n";
    emit(record(VLMLogLevel::Warning, std::move(message), std::move(text)));
}

void VLMLogger::info(const char* format, ...) {
    if (!isEnabled()) return;
    va_list args;
    va_start(args, format);
    std::string message = formatV(format, args);
    va_end(args);
    std::string text = "\nVLM Info : " + message;
    emit(record(VLMLogLevel::Info, std::move(message), std::move(text)));
}
