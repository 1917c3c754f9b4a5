/*
 * Defines the library's version text and version number with C linkage.
 */
#include "vlm/VLMVersion.h"

extern "C" {
const char* const VLMDisplayVersionString = VLM_VERSION_STRING;
const double VLMDisplayVersionNumber = 4.41;
}
