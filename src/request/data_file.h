#pragma once

#include <wx/string.h>

#include <string>

// Data files hold the request body as raw bytes, written with CR LF line ends.

// The Data page text of a file's bytes: cut at the first NUL byte, every CR removed.
std::string dkDataFromFileBytes(const std::string& fileBytes);
// The file bytes of the Data page's bytes: cut at the first NUL byte, every LF as CR LF.
std::string dkFileBytesFromData(const std::string& dataBytes);
