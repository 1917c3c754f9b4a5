#pragma once
// The library's version symbols. Any thread.

extern "C" {
// "4.4.1"
extern const char* const VLMDisplayVersionString;
// 4.41 style numeric version: major + minor / 10 + patch / 100.
extern const double VLMDisplayVersionNumber;
}
