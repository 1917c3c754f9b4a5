#pragma once
// While alive, the process runs in a locale whose decimal separator is a comma (de_DE.UTF-8), as
// a GTK host does once gtk_init() has applied the user's German locale. `./dev setup` generates
// the locale; a test that needs it skips when the system does not have it.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace vlm::test {

class CommaDecimalLocale {
  public:
    CommaDecimalLocale() {
        const char* before = std::setlocale(LC_ALL, nullptr);
        previous_ = before ? before : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~CommaDecimalLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return active_; }

  private:
    std::string previous_;
    bool active_ = false;
};

}  // namespace vlm::test

// Skips the test when the comma-decimal locale is missing (run `./dev setup`).
#define VLM_REQUIRE_COMMA_DECIMAL_LOCALE(guard)                                              \
    do {                                                                                     \
        if (!(guard).active()) GTEST_SKIP() << "de_DE.UTF-8 is not installed (./dev setup)"; \
    } while (0)
