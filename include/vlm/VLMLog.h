#pragma once

#include "vlm/VLMExport.h"

// Where the library's log lines go.
//
// The library writes four kinds of line: debug lines (always), and error, warning and info lines
// (only while logging is enabled, `VLMAdView::setLoggingEnabled`). By default each line goes to
// standard error, stamped as the system log stamps its lines. A host that installs a handler
// receives every line instead, as a record, and decides what happens to it: route it to GLib's log
// or the journal, keep some levels, or drop them all (a handler that does nothing silences the
// library). See the README for routing examples.
//
// Any thread: the handler runs on the thread that logs (the main thread and the library's worker
// threads), one call per line, so it must be safe to call from several threads at once. It may
// itself log or swap the handler.

#include <functional>
#include <string>

enum class VLMLogLevel { Debug, Error, Warning, Info };

struct VLM_EXPORT VLMLogRecord {
    VLMLogLevel level = VLMLogLevel::Debug;
    // The message alone, without the line's fixed frame.
    std::string message;
    // The whole line in its fixed format, as written to standard error (without the stamp).
    std::string text;
    // Where a debug line was logged (the compiler's qualified function name and the line); empty
    // and 0 for the other levels.
    std::string function;
    int line = 0;
};

class VLM_EXPORT VLMLog {
  public:
    using Handler = std::function<void(const VLMLogRecord& record)>;

    // Installs `handler` (empty: back to standard error) and returns the previous one.
    static Handler setHandler(Handler handler);
};
