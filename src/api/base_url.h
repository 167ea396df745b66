// Where the backend may be. Every authenticated request carries the session
// token, so the base URL decides who can read it.
#pragma once

#include <string_view>

#include "sys/error.h"

namespace tv::api {

// Succeeds for an https:// URL, and for an http:// one only when its host is
// this computer: an IPv4 address in 127.0.0.0/8, [::1] or "localhost"
// (development and tests). Plain http to anywhere else would show the token
// to every network and proxy on the way.
Status checkBaseURL(std::string_view text);

}  // namespace tv::api
