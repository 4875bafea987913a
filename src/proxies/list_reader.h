#pragma once

#include <wx/string.h>

#include <functional>
#include <string>

// One entry of a list file: the last value given for each key the program knows, in
// UTF-8. A value element without text gives an empty value; a key not given at all
// leaves its flag false.
struct dkListEntry
{
    std::string ipNr;
    std::string port;
    std::string name;
    std::string timeout;
    std::string keepAlive;
    bool hasTimeout = false;
    bool hasKeepAlive = false;
};

// What a list file's declaration said, in the toolkit's reading of it: version and
// encoding as found after "version=" and "encoding=" up to the next quote of the
// same kind. version is empty when the file gives none; encoding is "UTF-8" then.
struct dkListDeclaration
{
    wxString version;
    wxString encoding;
};

enum class dkListRead { Read, Malformed, TooDeep };

// Reads the bytes of a list file in one pass, without building a tree, and hands
// every element child of the root element to onEntry, in file order, as soon as it
// ends: the root's name is ignored, so is an entry's, and a value is the first text
// or CDATA section directly inside it, where a piece of character data made only of
// white space (as expat reports the pieces) starts no text. A document nested deeper than depthLimit elements is refused (TooDeep), as
// is one that is not well-formed (Malformed); the reason is logged, and entries
// handed out before the refusal must then be dropped. declaration is set only when
// the result is Read.
dkListRead dkReadListFile(const std::string& bytes, int depthLimit,
                          const std::function<void(const dkListEntry&)>& onEntry, dkListDeclaration* declaration);

// Whether the elements of a document nest deeper than limit, counted as the nesting
// check before a tree is built counts them: internal entities expanded, an encoding
// expat does not know read one byte to one character, and a document that cannot be
// read as deep as it got.
bool dkListNestedDeeperThan(const std::string& bytes, int limit);
