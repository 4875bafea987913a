#pragma once

#include "exchange/check_engine.h"
#include "proxies/proxy.h"

#include <string>
#include <vector>

// What a check is given for a proxy of the list: its address bytes, port number and
// two times. A record marked invalid gets port 0, which the check reports as such.
dkCheckTarget dkCheckTargetFromProxy(const dkProxy& proxy);

// Milliseconds with one decimal ("12.3") from microseconds; "" for -1 (not reached).
std::string dkCheckMillisText(int64_t micros);

// 1234567 -> "1,234,567".
std::string dkGroupedNumber(size_t value);

// "1,204 of 10,000 checked · 311 answered · about 12 s left"; the estimate is left
// out until something has been checked, once everything has, and for a negative
// elapsedSeconds (a check that was stopped).
std::string dkCheckProgressText(size_t checked, size_t total, size_t answered, double elapsedSeconds);

// The results as CSV (RFC 4180: CR LF line ends, fields quoted where needed, UTF-8),
// one header row, then one row per result in the order given. Each result's index
// names its proxy in proxies.
std::string dkCheckResultsCsv(const std::vector<dkProxy>& proxies, const std::vector<dkCheckResult>& results);

// The answering proxies (verdict answered), in list order.
std::vector<dkProxy> dkAnsweringProxies(const std::vector<dkProxy>& proxies,
                                        const std::vector<dkCheckResult>& results);
