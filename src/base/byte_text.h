#pragma once

#include <wx/string.h>

#include <string>

// Bytes that cross a socket or a file and the toolkit's strings meet only here.
// Text is read as strict UTF-8 (shortest forms only, no surrogates, nothing above
// U+10FFFF). Every byte 0x80-0xFF that is not part of such a character becomes the
// private-use character U+100000 + byte and is written back as that byte, so any
// byte sequence survives bytes -> text -> bytes unchanged, and the text is always
// valid Unicode, which the text controls need to show anything at all.
// The price: a character U+100080-U+1000FF typed by the user is written as the one
// byte it stands for. U+100000-U+10007F are never used for bytes (bytes below 0x80
// are always valid) and are written as the UTF-8 of the character.
wxString dkBytesToText(const char* bytes, size_t length);
wxString dkBytesToText(const std::string& bytes);
wxString dkBytesToText(const char* nulTerminated);
std::string dkTextToBytes(const wxString& text);

// Characters that change how the text around them reads while showing nothing of
// their own: the zero-width ones and the direction marks U+200B-U+200F, the
// bidirectional embeddings and overrides U+202A-U+202E, the isolates U+2066-U+2069
// and the byte order mark U+FEFF. Text that a peer or a list wrote shows each as
// its number, "<U+202E>" (four upper-case hex digits), so that such text cannot
// make one name read as another.
bool dkIsHiddenFormatCharacter(wxUint32 cp);

// Bytes as text that is safe to put into a file a person opens or prints to a
// terminal: always valid UTF-8, and nothing in it acts. A byte that is not part of
// valid UTF-8 becomes U+FFFD; a control character becomes its visible picture from
// the U+2400 block (C0 including tab, CR and LF, and DEL, so ESC shows as U+241B);
// the C1 controls U+0080-U+009F, which some terminals obey, become U+FFFD; a
// hidden format character (see above) becomes its number, "<U+202E>".
std::string dkPrintableUtf8(const std::string& bytes);

// The same for a window's one-line text (a list cell, a label): every character as
// dkPrintableUtf8 shows it, except that a byte which is not part of UTF-8 keeps its
// stand-in character, which the controls show as a box with the byte's value.
wxString dkPrintableText(const wxString& text);

// Peer bytes for a box that shows them line by line (the tunnel and TLS summary):
// only the hidden format characters are named; every other byte, line ends and
// bytes that are not UTF-8 among them, is kept.
std::string dkHiddenFormatNamed(const std::string& bytes);
