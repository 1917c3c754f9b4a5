#pragma once
// The library's log. Four levels with fixed formats:
//   debug    always written:                "\nDEBUG -> <message> \n(<function>:<line>)"
//   error    only when logging is enabled:  "\n-------------\nVLM Error : <message>\n-------------\n"
//   warning  only when logging is enabled:  "\n-------------\nVLM Warning : <message>\n-------------\n"
//   info     only when logging is enabled:  "\nVLM Info : <message>"
// Messages are printf-formatted; for the gated levels the formatting happens only when the line is
// written. The debug line's function name (the compiler's qualified spelling) and line number are
// those of the logging statement, captured by the macros below.
//
// Each line goes to the sink as one message; the default sink writes it to standard error with a
// time stamp and the process name, as the system log does. Any thread.

#include <cstdarg>
#include <functional>
#include <string>

class VLMLogger {
  public:
    using Sink = std::function<void(const std::string& message)>;

    // Installs a sink (empty restores the default) and returns the previous one.
    static Sink setSink(Sink sink);

    // Whether the gated levels are written (the configuration's logging flag).
    static bool isEnabled();

    static void debug(const char* function, int line, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
    // An error line in the error form, written whatever the logging flag says: for a fault that
    // costs the host stored data (a damaged file set aside with what it held), which must be heard
    // even with logging off.
    static void errorAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));

    // printf formatting into a std::string.
    static std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string formatV(const char* format, va_list args);
};

#define VLM_LOG_DEBUG(...) ::VLMLogger::debug(__PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
#define VLM_LOG_ERROR(...)                                             \
    do {                                                               \
        if (::VLMLogger::isEnabled()) ::VLMLogger::error(__VA_ARGS__); \
    } while (0)
#define VLM_LOG_WARNING(...)                                             \
    do {                                                                 \
        if (::VLMLogger::isEnabled()) ::VLMLogger::warning(__VA_ARGS__); \
    } while (0)
#define VLM_LOG_INFO(...)                                             \
    do {                                                              \
        if (::VLMLogger::isEnabled()) ::VLMLogger::info(__VA_ARGS__); \
    } while (0)
