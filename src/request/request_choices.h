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
// in a sentence for a message box that names the box and, for a header line, its
// number and text.
bool dkReadRequestChoices(const std::string& method, const std::string& headerText, bool crlf,
                          dkRequestChoices* out, std::string* why);
