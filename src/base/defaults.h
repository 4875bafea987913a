#pragma once

#include <cstdint>

// Values the program starts with; each is used in several places and set here only.

// The server host name the connection and Host fields show at start.
inline constexpr const char* DEFAULT_SERVER_HOST = "localhost";

inline constexpr uint16_t DEFAULT_TIMEOUT_SECONDS = 80;
// A proxy's time-out of this many seconds or fewer counts as unset: DEFAULT_TIMEOUT_SECONDS.
inline constexpr uint16_t MAX_UNSET_TIMEOUT_SECONDS = 9;
// The time-out a list check gives every proxy unless told otherwise (the Check
// page's field, the command line's --timeout); each row's own time-out holds only
// when asked for (the engine's timeoutMs 0).
inline constexpr uint16_t DEFAULT_CHECK_TIMEOUT_SECONDS = 10;
// How many proxies a list check has under way at once unless told otherwise (the
// Check page's "At once", the command line's --concurrency).
inline constexpr uint16_t DEFAULT_CHECK_CONCURRENCY = 512;
// How long a list check waits for each proxy to answer the TCP connect, within its
// whole time-out (the Check page's "Connect", the command line's --connect-timeout):
// most dead proxies never answer it, and should not cost the whole time-out.
inline constexpr uint16_t DEFAULT_CHECK_CONNECT_TIMEOUT_SECONDS = 5;
inline constexpr uint16_t DEFAULT_KEEP_ALIVE_MS = 300;
// A keep-alive below this is replaced by DEFAULT_KEEP_ALIVE_MS.
inline constexpr uint16_t MIN_KEEP_ALIVE_MS = 50;
inline constexpr const char* DEFAULT_PROXY_PORT = "3128";
inline constexpr const char* DEFAULT_REQUEST_PATH = "log/zqpost.pl";
inline constexpr const char* DEFAULT_DATA_TEXT = "Nr=12345&Daten=QWERTZU";

// Request modes: every value but MODE_SOAP selects the form-encoded proxy request.
enum { MODE_PROXY = 10, MODE_SOAP = 11 };
