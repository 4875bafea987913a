#pragma once

#include "wire/proxy_address.h"

#include <cstddef>
#include <string>
#include <vector>

// How many rejected or duplicate lines a list keeps with their line numbers.
const size_t TEXT_LIST_SAMPLES = 5;

// One line of a text list that gave no proxy: its number (from 1) and why.
struct dkListLineNote
{
    size_t line = 0;
    std::string why;
};

// One line that named a proxy read before: its number and that of the first.
struct dkListDuplicate
{
    size_t line = 0;
    size_t firstLine = 0;
};

// What a text list of proxies holds: the proxies in file order (each once) with
// the line each came from, and counts of the lines that gave none.
struct dkTextList
{
    std::vector<dkProxyAddress> proxies;
    std::vector<size_t> lines; // lines[i] is the line proxies[i] was read from
    size_t rejectedCount = 0;
    std::vector<dkListLineNote> rejected; // the first TEXT_LIST_SAMPLES
    size_t duplicateCount = 0;
    std::vector<dkListDuplicate> duplicates; // the first TEXT_LIST_SAMPLES
};

// Reads the bytes of a downloaded list: one proxy per line in any form
// dkParseProxyAddress reads, blanks and tabs around it ignored. Blank lines and
// lines whose first non-blank is '#' are skipped; lines end in LF or CR LF; a
// UTF-8 byte order mark at the start is ignored. A proxy equal to an earlier one
// by dkProxyAddressKey is counted as a duplicate and not added again.
dkTextList dkReadTextList(const std::string& bytes);

// Removes from list the proxies that equal one of known by dkProxyAddressKey
// (the proxies already in the program); returns how many went. droppedLines, when
// given, gets the lines of the first TEXT_LIST_SAMPLES of them.
size_t dkDropKnownProxies(dkTextList* list, const std::vector<dkProxyAddress>& known,
                          std::vector<size_t>* droppedLines = nullptr);

// The proxies as a text list, one "[scheme://][user:password@]host:port" per
// line with the password in clear, LF after each line: the file is made to be
// used again.
std::string dkWriteTextList(const std::vector<dkProxyAddress>& proxies);

// The one message an import of a text list ends with, empty when there is nothing
// to tell (proxies were added and every line was used): the lines that are not
// proxies and the duplicates (within the file, and of the proxies already listed,
// whose lines are knownLines), each with the first few line numbers and the
// reader's reason, which names the part of the line at fault and never quotes it.
std::string dkImportReport(const dkTextList& list, size_t added, size_t knownCount,
                           const std::vector<size_t>& knownLines, const std::string& fileName);
