#pragma once
// A small command-line reader for the player: "--name value" and "--flag" options, each declared
// once with its help text. Unknown options, missing values and bad numbers are usage errors.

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

class Options {
  public:
    // An option that takes a value.
    void value(const std::string& name, const std::string& help,
               std::function<void(const std::string&)> apply);
    // An option without a value.
    void flag(const std::string& name, const std::string& help, std::function<void()> apply);

    // Arguments that are not options go here, in order (without it they are usage errors).
    void positional(std::function<void(const std::string&)> apply) { positional_ = std::move(apply); }

    // Applies every option in `args` in order; throws UsageError.
    void parse(const std::vector<std::string>& args) const;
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
