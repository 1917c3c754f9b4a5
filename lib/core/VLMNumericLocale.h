#pragma once
// Numbers the library writes or reads (ad call members, JavaScript statements, page answers, log
// lines) are always in the C locale's form, with a point before the decimals: the C library's
// printf and scanf families follow the process locale instead, and a GTK host's gtk_init() sets
// that to the user's (de_DE writes 48,8566). While a CNumericLocaleScope lives, the calling
// thread's numeric locale is "C"; other threads and the process locale are untouched. Any thread.

#include <locale.h>

namespace vlm::detail {

class CNumericLocaleScope {
  public:
    CNumericLocaleScope() {
        static const locale_t cLocale = ::newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        if (cLocale) previous_ = ::uselocale(cLocale);
    }
    ~CNumericLocaleScope() {
        if (previous_) ::uselocale(previous_);
    }
    CNumericLocaleScope(const CNumericLocaleScope&) = delete;
    CNumericLocaleScope& operator=(const CNumericLocaleScope&) = delete;

  private:
    locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace vlm::detail
