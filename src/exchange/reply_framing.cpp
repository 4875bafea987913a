#include "exchange/reply_framing.h"

#include <cstdint>
#include <string_view>

namespace {

// Peers in the wild end lines with CR LF or with a bare LF; both are read here.
// Returns false when no LF follows pos; else line is the text before the line end
// (without CR) and pos moves past the LF.
bool NextLine(std::string_view bytes, size_t* pos, std::string_view* line)
{
    const size_t lf = bytes.find('\n', *pos);
    if (lf == std::string_view::npos)
        return false;
    size_t end = lf;
    if (end > *pos && bytes[end - 1] == '\r')
        --end;
    *line = bytes.substr(*pos, end - *pos);
    *pos = lf + 1;
    return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/x.y NNN reason": returns the status, or -1 when the line is not a status line.
int StatusOf(std::string_view line)
{
    constexpr std::string_view prefix = "HTTP/";
    if (line.size() < prefix.size() || !EqualsNoCase(line.substr(0, prefix.size()), prefix))
        return -1;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return -1;
    const std::string_view code = line.substr(space + 1, 3);
    if (!IsDigit(code[0]) || !IsDigit(code[1]) || !IsDigit(code[2]))
        return -1;
    if (line.size() > space + 4 && line[space + 4] != ' ')
        return -1;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// A decimal length; false for anything but digits or for a value beyond 2^62.
bool ParseDecimal(std::string_view text, uint64_t* value)
{
    if (text.empty())
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (!IsDigit(c) || v > (uint64_t{1} << 58))
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    *value = v;
    return true;
}

int HexValue(char c)
{
    if (IsDigit(c))
        return c - '0';
    c = Lower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The size at the start of a chunk line; extensions (";name=value") follow it and are ignored.
bool ParseChunkSize(std::string_view line, uint64_t* size)
{
    size_t i = 0;
    uint64_t v = 0;
    for (; i < line.size() && HexValue(line[i]) >= 0; ++i) {
        if (v > (uint64_t{1} << 56))
            return false;
        v = v * 16 + static_cast<uint64_t>(HexValue(line[i]));
    }
    if (i == 0)
        return false;
    const std::string_view rest = Trim(line.substr(i));
    if (!rest.empty() && rest.front() != ';')
        return false;
    *size = v;
    return true;
}

// Content-Length: every value of every such header, comma-separated lists
// included, must be the same number.
struct LengthState
{
    bool seen = false;
    bool valid = true;
    uint64_t value = 0;

    void Take(std::string_view fieldValue)
    {
        size_t start = 0;
        while (start <= fieldValue.size()) {
            size_t comma = fieldValue.find(',', start);
            if (comma == std::string_view::npos)
                comma = fieldValue.size();
            uint64_t v = 0;
            if (!ParseDecimal(Trim(fieldValue.substr(start, comma - start)), &v))
                valid = false;
            else if (seen && v != value)
                valid = false;
            seen = true;
            value = v;
            start = comma + 1;
        }
    }
};

// The last transfer coding named wins; only "chunked" at the end has a framing.
struct CodingState
{
    bool seen = false;
    bool chunkedLast = false;

    void Take(std::string_view fieldValue)
    {
        seen = true;
        const size_t comma = fieldValue.rfind(',');
        std::string_view last = comma == std::string_view::npos ? fieldValue : fieldValue.substr(comma + 1);
        const size_t semicolon = last.find(';');
        if (semicolon != std::string_view::npos)
            last = last.substr(0, semicolon);
        chunkedLast = EqualsNoCase(Trim(last), "chunked");
    }
};

bool ChunkedBodyComplete(std::string_view bytes, size_t pos)
{
    std::string_view line;
    for (;;) {
        if (!NextLine(bytes, &pos, &line))
            return false;
        uint64_t size = 0;
        if (!ParseChunkSize(line, &size))
            return false;
        if (size == 0)
            break;
        if (bytes.size() - pos < size)
            return false;
        pos += static_cast<size_t>(size);
        // The data is followed by its own line end.
        if (!NextLine(bytes, &pos, &line) || !line.empty())
            return false;
    }
    // Trailer fields up to an empty line.
    for (;;) {
        if (!NextLine(bytes, &pos, &line))
            return false;
        if (line.empty())
            return true;
    }
}

} // namespace

bool dkReplyIsComplete(const char* bytes, size_t length)
{
    if (!bytes || length == 0)
        return false;
    const std::string_view text(bytes, length);
    size_t pos = 0;
    std::string_view line;
    if (!NextLine(text, &pos, &line))
        return false;
    const int status = StatusOf(line);
    if (status < 0)
        return false;

    LengthState contentLength;
    CodingState coding;
    for (;;) {
        if (!NextLine(text, &pos, &line))
            return false;
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        const std::string_view name = Trim(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (EqualsNoCase(name, "content-length"))
            contentLength.Take(value);
        else if (EqualsNoCase(name, "transfer-encoding"))
            coding.Take(value);
    }

    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return true;
    if (coding.seen)
        return coding.chunkedLast && ChunkedBodyComplete(text, pos);
    if (!contentLength.seen || !contentLength.valid)
        return false;
    return text.size() - pos >= contentLength.value;
}
