#pragma once
// A small command-line reader for the player: "--name value" and "--flag" options, each declared
// once with its help text. Unknown options, missing values and bad numbers are usage errors.
// "--help" and "-h" are every command's: parse() throws HelpRequested before it applies anything,
// so a command that parses its arguments first prints its help without doing any work.

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace player {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "--help" or "-h" was given: `options` is the command's option list (Options::help()).
struct HelpRequested {
    std::string options;
};

// How wide the help texts may be, in columns.
constexpr std::size_t kHelpColumns = 100;

// `text` cut at spaces into lines that end by column `width`, for a text that starts at column
// `indent`: the first line goes on where the caller is, the others start with `indent` spaces.
// A word longer than a line is kept whole.
std::string wrapText(const std::string& text, std::size_t width, std::size_t indent);

class Options {
  public:
    // An option that takes a value.
    void value(const std::string& name, const std::string& help,
               std::function<void(const std::string&)> apply);
    // An option without a value.
    void flag(const std::string& name, const std::string& help, std::function<void()> apply);

    // Arguments that are not options go here, in order (without it they are usage errors).
    void positional(std::function<void(const std::string&)> apply) { positional_ = std::move(apply); }

    // Applies every option in `args` in order; throws UsageError, or HelpRequested (above).
    void parse(const std::vector<std::string>& args) const;
    // One entry per option, in the order they were declared, wrapped to kHelpColumns.
    std::string help() const;

    static int toInt(const std::string& name, const std::string& text);
    static double toDouble(const std::string& name, const std::string& text);
    // `count` numbers separated by `separator` ("320x480", "0,0,320,50").
    static std::vector<double> toDoubles(const std::string& name, const std::string& text, char separator,
                                         std::size_t count);

  private:
    struct Option {
        std::string help;
        bool takesValue = false;
        std::function<void(const std::string&)> apply;
    };
    std::function<void(const std::string&)> positional_;
    std::vector<std::string> order_;
    std::map<std::string, Option> options_;
};

}  // namespace player
