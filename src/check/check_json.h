#pragma once

#include "check/check_engine.h"
#include "proxies/proxy.h"
#include "wire/reply_verdict.h"

#include <wx/string.h>

#include <cstdio>
#include <string>

// The command line's JSON Lines: one object a line per result, as a script reads
// them. Every column of the CSV is there (numbers as numbers, what the CSV leaves
// empty as null), the verdict also as a stable key, and the proxy it was asked of
// (its kind as given, host, port and user; never its password). Every string is
// valid UTF-8 shown as the CSV shows it (dkPrintableUtf8), without the CSV's
// formula quote.

// The verdict's key for scripts: lower case with underscores, one for every verdict
// ("answered", "refused", "reply_incomplete", ...). A key never changes once
// released, whatever becomes of the verdict's words.
const char* dkVerdictKey(dkVerdict verdict);

// The result as one JSON object and its line end: proxy is the row the result's
// index names (the CSV's columns come from it), target what the check was given for it.
std::string dkCheckJsonLine(const dkProxy& proxy, const dkCheckTarget& target, const dkCheckResult& result);

// Opens the file the lines go to as they come (dkOpenGrowingFile: emptied or made,
// links followed as for every file the program writes); nullptr with the system's
// reason, or the program's, in *why.
FILE* dkOpenJsonFile(const wxString& path, std::string* why);
