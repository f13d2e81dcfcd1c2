#pragma once
// The base address of the maker's web service, shared by the telemetry uploads and the desktop
// program's update check. Callers append a path that begins with "/".

#include <string>
#include <string_view>

namespace telemetry {

// QUELLWISE_API_BASE exactly as set (not trimmed, an empty value included) when it is valid UTF-8,
// else the build's setting TESMAR_API_BASE (scheme and host, no trailing slash). Read anew at
// every call.
std::string api_base();

// The host name of the build's base address, which messages about the web service quote whatever
// QUELLWISE_API_BASE says.
std::string_view builtin_api_host();

}  // namespace telemetry
