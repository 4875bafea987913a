#pragma once

#include <wx/string.h>

#include <cstddef>
#include <string>

// Writes a whole file the way the user left it: a file the user may not write is
// refused (with the permission check the process's own effective ids get, so root
// writes what root may write), and the file stays as it was. Otherwise the bytes go to
// a temporary file in the target's folder, every write is checked, the data is
// flushed to disk, the old file's mode, owner and group are put on it, and only then is
// it renamed over the target: a full disk or a crash never leaves a truncated or
// missing file.
// Some files are written in place instead (the complete new bytes are in memory
// first, room for them is claimed before the first old byte changes, then they are
// written, flushed and synced): a file with more than one hard link, so that every
// link keeps naming it; a writable file whose folder does not let the temporary file
// be made; and a file whose owner or group the process may not give to a
// new file (another user's file that this user may write).
// Symbolic links are followed, so the file a link points to is written and the link
// kept; a link pointing at nothing creates the file it points to. Not so in a shared
// folder (sticky and writable by everyone, as /tmp), where anyone may have planted
// the link: a link there, at any hop of a chain and in the folder part of the name
// too, is followed only when it belongs to the process's effective user or to the
// folder's owner, and no file is created through one whose chain ends at nothing.
// Such a link is refused with a message naming it, and nothing is written. The links
// are read by the program itself, so the rule holds whether or not the system
// enforces its own (fs.protected_symlinks), and the write happens in the folder the
// walk checked, with names opened without following links.
// What is not a regular file is never replaced: a FIFO, a terminal or another
// character device is opened as it is (not created, not truncated) and the bytes are
// written to it as a stream; a FIFO that no program reads is refused at once. A name
// for one of the process's open descriptors (/dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N) writes to that descriptor from where it stands and leaves it open.
// Folders, block devices and socket names are refused. A reader that goes away
// makes the write fail; it never ends the program.
// Returns false (reported through the toolkit's log) when anything fails.
// OwnerOnly is for a file that holds passwords: the file written to disk lets only
// its owner read it (the group's and others' bits are taken away, from the old
// file's mode or from 0600 for a new file), and a file written in place that cannot
// be made so is refused and left as it was. Streams and descriptors are written as
// they are.
enum class dkFileAccess { AsBefore, OwnerOnly };
bool dkWriteFileAtomically(const wxString& path, const std::string& bytes,
                           dkFileAccess access = dkFileAccess::AsBefore);

// Opens path for a file written as it grows (lines written as they come), following
// links as dkWriteFileAtomically does, the rule for shared folders included. A
// regular file is emptied and written from its start, a new one made with the mode a
// new file gets; a FIFO, a terminal or another character device is opened as it is
// (a FIFO that no program reads is refused at once); a name for one of the process's
// open descriptors (/dev/stdout, /dev/fd/N) gives a copy of that descriptor, written
// where it stands. Folders, block devices and socket names are refused. Returns the
// descriptor, or -1 with the reason in *why: the system's words ("No such file or
// directory") or the program's for what it refuses.
int dkOpenGrowingFile(const wxString& path, std::string* why);

enum class dkReadEnd { Whole, TooLarge, Failed };

// Appends what fd holds from its position to its end to *data, which must hold at
// most limit bytes. Stops as soon as more than limit bytes in all would have come
// (TooLarge), so a file that keeps growing while it is read costs no more than that.
dkReadEnd dkReadAtMost(int fd, size_t limit, std::string* data);

// Reads a whole file as bytes. Returns false when it cannot be opened or read.
bool dkReadFileBytes(const wxString& path, std::string* bytes);
