#pragma once

#include <wx/string.h>

#include <string>

// Bytes that cross a socket or a file and the toolkit's strings meet only here.
// Text is read as UTF-8; a byte that is not part of valid UTF-8 is kept as a
// private-use character and written back as the same byte, so every byte value
// 0x01-0xFF survives a round trip unchanged.
wxString dkBytesToText(const char* bytes, size_t length);
wxString dkBytesToText(const std::string& bytes);
wxString dkBytesToText(const char* nulTerminated);
std::string dkTextToBytes(const wxString& text);
