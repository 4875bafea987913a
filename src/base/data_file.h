#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// Data files hold the request body as raw bytes, written with CR LF line ends.

// The Data page text of a file's bytes: cut at the first NUL byte, every CR removed.
std::string dkDataFromFileBytes(const std::string& fileBytes);
// The file bytes of the Data page's bytes: cut at the first NUL byte, every LF as CR LF.
std::string dkFileBytesFromData(const std::string& dataBytes);

// Data and settings files larger than this are not read at all: a name from a
// settings file may point at anything, and a file of gigabytes would exhaust the
// memory. Request bodies of tens of megabytes are still read and sent; the toolkit's
// text control takes about a second per megabyte to lay them out (see BENCHMARKS.md).
inline constexpr size_t DATA_FILE_LIMIT = 64u * 1024u * 1024u;

enum class dkReadResult { Ok, CannotOpen, NotAFile, TooLarge };

// Reads a whole regular file of at most limit bytes into *bytes, which is left alone
// unless the result is Ok. Names from a settings file can point anywhere, so devices,
// pipes and folders are refused before they are opened: a pipe would block the window
// and a device could be endless. Reading stops as soon as more than limit bytes have
// come, whatever size the file claimed, so a file that grows while it is read is
// refused (TooLarge, with a message in the toolkit's log) without being read whole.
dkReadResult dkReadUserFile(const wxString& path, size_t limit, std::string* bytes);
