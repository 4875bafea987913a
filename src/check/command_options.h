#pragma once

#include <string>
#include <vector>

// The rules for the command line's options that the toolkit's parser does not keep:
// it takes the last of an option given twice without a word, and takes whatever
// argument follows a file option as its file, another option included.

// What an option's value names, where it names a file.
enum class dkOptionFile
{
    No,    // a switch, or a value that is not a file
    Read,        // a file to read: "-" is no file here
    ReadOrInput, // a file to read: "-" alone is standard input
    Write,       // a file to write: "-" alone is standard output
};

// How an option is written: --longName, or -shortName when it has one.
struct dkOptionSpelling
{
    std::string longName;
    char shortName = 0; // 0: none
    bool takesValue = false;
    dkOptionFile file = dkOptionFile::No;
    bool repeatable = false; // a value option that may be given more than once (-H, --proxy)
};

// The first fault, scanning args (argv without the program's name) from the left
// as the toolkit's parser reads them: a value option that is not repeatable given a
// second time, in any of its spellings ("--timeout 5", "--timeout=5", "--timeout:5",
// "-t 5", "-t5"); or a file option whose value is empty or begins with "-" ("--csv
// -q": the value is missing, "./-q" names such a file), "-" alone being standard
// output for a file to write and standard input for ReadOrInput. "" when there is none. Unknown options, a value missing at the end and
// everything after "--" are left to the parser, which reports them. A switch given
// twice says the same thing twice and is no fault.
std::string dkOptionSpellingFault(const std::vector<std::string>& args, const std::vector<dkOptionSpelling>& options);

// Whether two output paths lead to the same file: the same text; or the same
// existing file (same device and inode, so links and /dev/stdout count); or, for a
// file still to be made, the same place once the folder it goes into is resolved
// ("./out.csv", "out.csv" and "sub/../out.csv") and a link to nothing is followed to
// where it points. A folder that does not exist leads nowhere: no two such are the same.
bool dkSameOutputFile(const std::string& a, const std::string& b);

// Makes sure before a check starts that an output can be written at its end, so that
// a name that cannot be written ends the program before any proxy is connected to.
// Returns "" when it can, else why not in the system's words ("No such file or
// directory", "Permission denied") or the program's ("it is a folder", "no program
// is reading from it"). A regular file, or one still to be made, is not touched: the
// file itself, or its folder, must let this process write (with its effective ids, so
// root writes what root may). A stream (a FIFO, a terminal, a character device) is
// opened here, since its reader is what decides, and *fd then holds it for the writes
// that follow; so does every file when asItComes says that the output is written
// while the check runs (created, or emptied, now). *fd is -1 when nothing was opened.
// A name for one of the process's own descriptors (/dev/stdout, /dev/fd/N,
// /proc/self/fd/N) is checked to be open for writing, and not opened again.
std::string dkOpenOutput(const std::string& path, bool asItComes, int* fd);
