#include "proxies/text_list.h"

#include "base/byte_text.h"
#include "base/number_text.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace {

const char UTF8_BOM[] = "\xEF\xBB\xBF";
const size_t MAX_RESERVED_LINES = 1 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// How much of a file's name an import's message quotes.
const size_t NAME_SHOWN_BYTES = 100;

std::string Counted(size_t n, const char* one, const char* many)
{
    return dkGroupedNumber(n) + " " + (n == 1 ? one : many);
}

std::string Shown(const std::string& text)
{
    if (text.size() <= NAME_SHOWN_BYTES)
        return dkPrintableUtf8(text);
    return dkPrintableUtf8(text.substr(0, NAME_SHOWN_BYTES)) + "...";
}

// "line N: what", one a line, and how many more there were.
std::string NoteLines(const std::vector<std::pair<size_t, std::string>>& notes, size_t total)
{
    std::string text;
    for (const auto& [line, what] : notes)
        text += "\nline " + std::to_string(line) + ": " + what;
    if (total > notes.size())
        text += "\n... and " + dkGroupedNumber(total - notes.size()) + " more";
    return text;
}

} // namespace

dkTextList dkReadTextList(const std::string& bytes)
{
    dkTextList list;
    std::unordered_map<std::string, size_t> firstLineOf;
    // Rehashing as the table grows costs more than reading the lines did. Capped,
    // because a hostile file of empty lines must not make a huge table.
    const size_t lineCount = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '\n')) + 1;
    firstLineOf.reserve(std::min(lineCount, MAX_RESERVED_LINES));
    size_t begin = bytes.compare(0, 3, UTF8_BOM) == 0 ? 3 : 0;
    size_t lineNumber = 0;
    while (begin < bytes.size()) {
        ++lineNumber;
        size_t end = bytes.find('\n', begin);
        const size_t next = end == std::string::npos ? bytes.size() : end + 1;
        if (end == std::string::npos)
            end = bytes.size();
        if (end > begin && bytes[end - 1] == '\r')
            --end;
        while (begin < end && IsBlank(bytes[begin]))
            ++begin;
        while (end > begin && IsBlank(bytes[end - 1]))
            --end;
        const std::string line = bytes.substr(begin, end - begin);
        begin = next;
        if (line.empty() || line[0] == '#')
            continue;

        dkProxyAddress address;
        std::string why;
        if (!dkParseProxyAddress(line, &address, &why)) {
            if (list.rejected.size() < TEXT_LIST_SAMPLES)
                list.rejected.push_back({lineNumber, why});
            ++list.rejectedCount;
            continue;
        }
        const auto inserted = firstLineOf.emplace(dkProxyAddressKey(address), lineNumber);
        if (!inserted.second) {
            if (list.duplicates.size() < TEXT_LIST_SAMPLES)
                list.duplicates.push_back({lineNumber, inserted.first->second});
            ++list.duplicateCount;
            continue;
        }
        list.proxies.push_back(std::move(address));
        list.lines.push_back(lineNumber);
    }
    return list;
}

size_t dkDropKnownProxies(dkTextList* list, const std::vector<dkProxyAddress>& known,
                          std::vector<size_t>* droppedLines)
{
    std::unordered_set<std::string> keys;
    for (const dkProxyAddress& address : known)
        keys.insert(dkProxyAddressKey(address));
    size_t kept = 0;
    for (size_t i = 0; i < list->proxies.size(); ++i) {
        if (keys.count(dkProxyAddressKey(list->proxies[i])) != 0) {
            if (droppedLines && droppedLines->size() < TEXT_LIST_SAMPLES)
                droppedLines->push_back(list->lines[i]);
            continue;
        }
        if (kept != i) {
            list->proxies[kept] = std::move(list->proxies[i]);
            list->lines[kept] = list->lines[i];
        }
        ++kept;
    }
    const size_t dropped = list->proxies.size() - kept;
    list->proxies.resize(kept);
    list->lines.resize(kept);
    return dropped;
}

std::string dkWriteTextList(const std::vector<dkProxyAddress>& proxies)
{
    std::string text;
    for (const dkProxyAddress& address : proxies)
        text += dkProxyAddressText(address, dkShowPassword::Plain) + "\n";
    return text;
}

std::string dkImportReport(const dkTextList& list, size_t added, size_t knownCount,
                           const std::vector<size_t>& knownLines, const std::string& fileName)
{
    const size_t duplicateCount = list.duplicateCount + knownCount;
    if (added > 0 && list.rejectedCount == 0 && duplicateCount == 0)
        return std::string();
    std::string text = (added == 0 ? std::string("No proxies were") : Counted(added, "proxy was", "proxies were")) +
                       " added from \"" + Shown(fileName) + "\".";
    if (list.rejectedCount > 0) {
        std::vector<std::pair<size_t, std::string>> notes;
        for (const dkListLineNote& note : list.rejected)
            notes.emplace_back(note.line, note.why); // the reader's own words, quoting nothing
        text += "\n\n" + Counted(list.rejectedCount, "line is not a proxy and was", "lines are not proxies and were") +
                " skipped:" + NoteLines(notes, list.rejectedCount);
    }
    if (duplicateCount > 0) {
        std::vector<std::pair<size_t, std::string>> notes;
        for (const dkListDuplicate& duplicate : list.duplicates)
            notes.emplace_back(duplicate.line, "the same proxy as line " + std::to_string(duplicate.firstLine));
        for (size_t line : knownLines)
            notes.emplace_back(line, "already in the list");
        std::sort(notes.begin(), notes.end());
        if (notes.size() > TEXT_LIST_SAMPLES)
            notes.resize(TEXT_LIST_SAMPLES);
        text += "\n\n" + Counted(duplicateCount, "duplicate was", "duplicates were") + " not added again:" +
                NoteLines(notes, duplicateCount);
    }
    return text;
}
