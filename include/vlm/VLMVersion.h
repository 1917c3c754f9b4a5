#pragma once

#include "vlm/VLMExport.h"

// The library's exported version symbols, with the fixed values hosts and tools that look for
// them expect. The library's own version (the one the ad server hears, "4.4.1") is a separate
// text and is not exported. Any thread.

extern "C" {
// "@(#)PROGRAM:VLMDisplay  PROJECT:Velmora-1\n": a what(1) identification line.
extern VLM_EXPORT const char* const VLMDisplayVersionString;
// 1.0.
extern VLM_EXPORT const double VLMDisplayVersionNumber;
}
