#pragma once

#include <wx/string.h>

#include <string>

// Writes a whole file or nothing: the bytes go to a temporary file in the target's
// folder, every write is checked, the data is flushed to disk, and only then is the
// temporary file renamed over the target. A full disk or a crash therefore never
// leaves a truncated or missing file; the old file stays as it was. A symbolic link
// is followed, so the file it points to is replaced and the link kept. Returns false
// (and the old file is untouched) when anything fails; errno-style details go to the
// toolkit's log.
bool dkWriteFileAtomically(const wxString& path, const std::string& bytes);

// Reads a whole file as bytes. Returns false when it cannot be opened or read.
bool dkReadFileBytes(const wxString& path, std::string* bytes);
