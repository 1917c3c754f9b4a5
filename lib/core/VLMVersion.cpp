/*
 * Defines the program's version text and version number with C linkage.
 */
#include "vlm/VLMVersion.h"

extern "C" {
const char* const VLMDisplayVersionString = "@(#)PROGRAM:VLMDisplay  PROJECT:Velmora-1\n";
const double VLMDisplayVersionNumber = 1.0;
}
