#pragma once
// VLM_EXPORT marks what the shared libraries (libvlm, libvlm-webkit, libvlm-testing) export: they
// are built with hidden default visibility, so only marked classes and functions can be reached
// from a host, and template instantiations of the standard library or the JSON library stay
// private to each library. Put it on a class (its members, vtable and type info follow: a class
// with virtual functions that a host or another vlm library derives from or casts must be marked
// whole) or on a free function's declaration. Header-only code needs no mark.
//
// The same objects are also linked into the project's internal static libraries (tests, tools,
// benchmarks), where the mark changes nothing.

#if defined(__GNUC__) || defined(__clang__)
#define VLM_EXPORT __attribute__((visibility("default")))
#else
#define VLM_EXPORT
#endif
