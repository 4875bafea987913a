#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// Data files hold the request body as raw bytes, written with CR LF line ends.

// The Data page text of a file's bytes: cut at the first NUL byte, every CR removed.
std::string dkDataFromFileBytes(const std::string& fileBytes);
// The file bytes of the Data page's bytes: cut at the first NUL byte, every LF as CR LF.
std::string dkFileBytesFromData(const std::string& dataBytes);

// Data and settings files larger than this are not read at all. A request body typed
// and sent by hand is far smaller, and the toolkit's text control needs seconds per
// megabyte to lay out what it is given, so a bigger file would freeze the window for
// minutes (and every later send would copy it into the Transfer page again).
inline constexpr size_t DATA_FILE_LIMIT = 4u * 1024u * 1024u;

enum class dkReadResult { Ok, CannotOpen, NotAFile, TooLarge };

// Reads a whole regular file of at most limit bytes. Names from a settings file can
// point anywhere, so devices, pipes and folders are refused before they are opened:
// a pipe would block the window and a device could be endless.
dkReadResult dkReadUserFile(const wxString& path, size_t limit, std::string* bytes);
