#pragma once

#include "wire/request_text.h"

#include <string>
#include <vector>

// The request's choices as the window's boxes hold them, as bytes: the method box's
// text, the header lines box's text and the line-ends box.

// The lines of a header lines box that say something: split at CR LF, LF or CR, each
// without blanks (spaces, tabs) at its ends, blank lines left out.
std::vector<std::string> dkHeaderLinesOfText(const std::string& text);
// The lines back into the box, one a line.
std::string dkHeaderTextOfLines(const std::vector<std::string>& lines);

// The choices the boxes give, into out as typed; false and why they cannot be sent,
// in a sentence for a message box, for a header line with its number.
bool dkReadRequestChoices(const std::string& method, const std::string& headerText, bool crlf,
                          dkRequestChoices* out, std::string* why);

// What Send and a check refuse of the Host field before they start, in a sentence for
// a message box: a path or query in it (it belongs in Request), a scheme other than
// http:// and https://, an http:// field that names no server; "" when none of these.
// An empty field and an https:// one without a server are left to the checks that
// have always said so.
std::string dkHostFieldSentence(const std::string& host);
