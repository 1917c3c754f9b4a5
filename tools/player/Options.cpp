/*
 * Turns a command's argument list into calls of the callbacks it declared. Each declaration goes
 * into a map, for lookup by name, and into a list that keeps the order for the help text. Parsing
 * walks the arguments twice: first only to look for a help request, then to run the callbacks. The
 * static number readers are for callbacks that need checked values, and they report bad text with
 * the same exception type as the parser.
 */
#include "Options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace player {

// Declare a name once: a second declaration would replace the map entry but still add to order_,
// so help() would print it twice.
void Options::value(const std::string& name, const std::string& help,
                    std::function<void(const std::string&)> apply) {
    order_.push_back(name);
    options_[name] = Option{help, true, std::move(apply)};
}

void Options::flag(const std::string& name, const std::string& help, std::function<void()> apply) {
    order_.push_back(name);
    // The wrapper ignores its string, so flags and value options share one callback type.
    options_[name] = Option{help, false, [apply = std::move(apply)](const std::string&) { apply(); }};
}

void Options::parse(const std::vector<std::string>& args) const {
    // A request for help wins over everything else on the line, as long as it is not the value
    // of an option ("--script --help" names a file).
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") throw HelpRequested{help()};
        auto it = options_.find(args[i]);
        // Skips the value exactly as the second loop consumes it; the two must agree on what
        // counts as a value.
        if (it != options_.end() && it->second.takesValue) ++i;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        // Only the first '=' splits, so "--a=b=c" gives the name "--a" and the value "b=c".
        // Arguments without the leading "--", such as URLs with a query, stay whole.
        if (auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        // With a positional handler, even a single-dash argument such as "-x" lands here; without
        // one it falls through to the lookup and is refused as unknown.
        if (positional_ && name.rfind("--", 0) != 0) {
            positional_(name);
            continue;
        }
        auto it = options_.find(name);
        if (it == options_.end()) throw UsageError("unknown option '" + args[i] + "'");
        if (!it->second.takesValue) {
            // An empty inline value, as in "--flag=", is refused too.
            if (inlineValue) throw UsageError("option " + name + " takes no value");
            it->second.apply({});
            continue;
        }
        if (inlineValue) {
            it->second.apply(*inlineValue);
        } else {
            if (i + 1 >= args.size()) throw UsageError("option " + name + " needs a value");
            // The next argument is taken whatever it looks like, even with leading dashes.
            // Callbacks that already ran are not undone when a later argument throws.
            it->second.apply(args[++i]);
        }
    }
}

std::string wrapText(const std::string& text, std::size_t width, std::size_t indent) {
    std::string out;
    std::size_t column = indent;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Repeated, leading and trailing spaces give empty words, so they collapse.
        if (word.empty()) continue;
        // The 1 is the joining space: at width 100 and column 90, a 9-letter word ends at 100 and
        // stays, a 10-letter one wraps. The first test keeps an overlong word from leaving an
        // empty line before it.
        if (column > indent && column + 1 + word.size() > width) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
    }
    return out;
}

std::string Options::help() const {
    constexpr std::size_t kHelpColumn = 28;
    std::string text;
    for (const auto& name : order_) {
        const auto& o = options_.at(name);
        std::string left = "  " + name + (o.takesValue ? " VALUE" : "");
        // The 2 guarantees a gap before the help text: a left part of 26 characters still fits the
        // 28 columns, 27 does not.
        if (left.size() + 2 <= kHelpColumn) {
            left.resize(kHelpColumn, ' ');
            text += left + wrapText(o.help, kHelpColumns, kHelpColumn);
        } else {
            // A long name gets a line of its own; its text starts on the next.
            text += left + "\n" + std::string(kHelpColumn, ' ') + wrapText(o.help, kHelpColumns, kHelpColumn);
        }
        text += "\n";
    }
    return text;
}

int Options::toInt(const std::string& name, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, because strtol then leaves end on the terminator as if all
    // had been read. The explicit bounds matter where long is wider than 32 bits.
    if (text.empty() || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX)
        throw UsageError("option " + name + " needs a whole number, got '" + text + "'");
    return static_cast<int>(v);
}

double Options::toDouble(const std::string& name, const std::string& text) {
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod accepts "inf" and "nan", so finiteness is checked separately.
    if (text.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        throw UsageError("option " + name + " needs a number, got '" + text + "'");
    return v;
}

std::vector<double> Options::toDoubles(const std::string& name, const std::string& text, char separator,
                                       std::size_t count) {
    std::vector<double> values;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(separator, start);
        // Cutting out the piece before converting matters for 'x': strtod would read "0x480" whole
        // as a hexadecimal number, while here it gives 0 and 480.
        const std::string piece =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        errno = 0;
        char* stop = nullptr;
        const double v = std::strtod(piece.c_str(), &stop);
        if (piece.empty() || *stop != '\0' || errno == ERANGE || !std::isfinite(v)) break;
        values.push_back(v);
        if (end == std::string::npos) {
            // The count is checked only at the last piece, so too few and too many numbers both
            // end in the error below, as does a trailing separator, whose last piece is empty.
            if (values.size() == count) return values;
            break;
        }
        start = end + 1;
    }
    throw UsageError("option " + name + " needs " + std::to_string(count) + " numbers separated by '" +
                     std::string(1, separator) + "', got '" + text + "'");
}

}  // namespace player
