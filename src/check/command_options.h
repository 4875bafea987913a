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
    Read,  // a file to read: "-" is no file here
    Write, // a file to write: "-" alone is standard output
};

// How an option is written: --longName, or -shortName when it has one.
struct dkOptionSpelling
{
    std::string longName;
    char shortName = 0; // 0: none
    bool takesValue = false;
    dkOptionFile file = dkOptionFile::No;
};

// The first fault, scanning args (argv without the program's name) from the left
// as the toolkit's parser reads them: a value option given a second time, in any of
// its spellings ("--timeout 5", "--timeout=5", "--timeout:5", "-t 5", "-t5"); or a
// file option whose value is empty or begins with "-" ("--csv -q": the value is
// missing, "./-q" names such a file), "-" alone being standard output for a file to
// write. "" when there is none. Unknown options, a value missing at the end and
// everything after "--" are left to the parser, which reports them. A switch given
// twice says the same thing twice and is no fault.
std::string dkOptionSpellingFault(const std::vector<std::string>& args, const std::vector<dkOptionSpelling>& options);

// Whether two output paths lead to the same file: the same text; or the same
// existing file (same device and inode, so links and /dev/stdout count); or, for a
// file still to be made, the same place once the folder it goes into is resolved
// ("./out.csv", "out.csv" and "sub/../out.csv") and a link to nothing is followed to
// where it points. A folder that does not exist leads nowhere: no two such are the same.
bool dkSameOutputFile(const std::string& a, const std::string& b);
