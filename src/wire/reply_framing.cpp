#include "wire/reply_framing.h"

#include "base/ascii_case.h"

#include <algorithm>
#include <cstdint>
#include <string>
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

bool EqualsNoCase(std::string_view a, std::string_view b) { return dkEqualsNoCase(a, b); }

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
    c = dkAsciiLower(c);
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

// Transfer-Encoding: the codings of every such header form one list, read in order;
// the last one named decides, and only "chunked" at the end has a framing. Empty
// list elements ("chunked," or a second, empty header) name nothing, and a comma or
// a coding name inside a quoted parameter value is part of that value.
struct CodingState
{
    bool seen = false;
    std::string last;

    void Take(std::string_view fieldValue)
    {
        seen = true;
        size_t start = 0;
        bool quoted = false;
        for (size_t i = 0; i <= fieldValue.size(); ++i) {
            if (i < fieldValue.size()) {
                const char c = fieldValue[i];
                if (quoted && c == '\\') {
                    ++i;
                    continue;
                }
                if (c == '"')
                    quoted = !quoted;
                if (quoted || c != ',')
                    continue;
            }
            TakeElement(fieldValue.substr(start, i - start));
            start = i + 1;
        }
    }

    bool ChunkedLast() const { return EqualsNoCase(last, "chunked"); }

private:
    void TakeElement(std::string_view element)
    {
        element = Trim(element);
        if (element.empty())
            return;
        const size_t end = element.find_first_of("; \t");
        last = std::string(element.substr(0, end));
    }
};

// Where a chunked body that starts at pos ends, its trailer included; 0 while it
// has not ended (or its framing cannot be read).
size_t ChunkedBodyEnd(std::string_view bytes, size_t pos)
{
    std::string_view line;
    for (;;) {
        if (!NextLine(bytes, &pos, &line))
            return 0;
        uint64_t size = 0;
        if (!ParseChunkSize(line, &size))
            return 0;
        if (size == 0)
            break;
        if (bytes.size() - pos < size)
            return 0;
        pos += static_cast<size_t>(size);
        // The data is followed by its own line end.
        if (!NextLine(bytes, &pos, &line) || !line.empty())
            return 0;
    }
    // Trailer fields up to an empty line.
    for (;;) {
        if (!NextLine(bytes, &pos, &line))
            return 0;
        if (line.empty())
            return pos;
    }
}

bool ChunkedBodyComplete(std::string_view bytes, size_t pos) { return ChunkedBodyEnd(bytes, pos) != 0; }

// "HTTP/1.0" and earlier: such a peer does not know transfer codings.
bool BeforeHttp11(std::string_view statusLine)
{
    // StatusOf has checked the "HTTP/" prefix.
    const std::string_view version = statusLine.substr(5, statusLine.find(' ') - 5);
    if (version.size() != 3 || !IsDigit(version[0]) || version[1] != '.' || !IsDigit(version[2]))
        return false;
    return version[0] < '1' || (version[0] == '1' && version[2] < '1');
}

// Reads one response's header block from pos: false when it has not ended yet.
// A line that begins with a blank continues the field before it (obsolete line
// folding), so its text is part of that field's value and never a field of its own.
bool ReadFields(std::string_view text, size_t* pos, LengthState* contentLength, CodingState* coding)
{
    std::string name;
    std::string value;
    bool pending = false;
    const auto take = [&] {
        if (!pending)
            return;
        const std::string_view trimmed = Trim(value);
        if (EqualsNoCase(name, "content-length"))
            contentLength->Take(trimmed);
        else if (EqualsNoCase(name, "transfer-encoding"))
            coding->Take(trimmed);
        pending = false;
    };
    std::string_view line;
    for (;;) {
        if (!NextLine(text, pos, &line))
            return false;
        if (line.empty())
            break;
        if (IsBlank(line.front())) {
            if (pending) {
                value += ' ';
                value += Trim(line);
            }
            continue;
        }
        take();
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        name = std::string(Trim(line.substr(0, colon)));
        value = std::string(line.substr(colon + 1));
        pending = true;
    }
    take();
    return true;
}

// Interim responses (1xx but 101 Switching Protocols) announce the response to
// come; the exchange goes on after them.
bool IsInterim(int status) { return status >= 100 && status < 200 && status != 101; }

// How far the response whose body starts at pos has come.
dkReplyFraming BodyFraming(std::string_view text, size_t pos, int status, std::string_view statusLine,
                           const LengthState& contentLength, const CodingState& coding)
{
    if (status == 101 || status == 204 || status == 304)
        return dkReplyFraming::Complete;
    if (coding.seen) {
        // A transfer coding from a peer that cannot have one makes the framing
        // unreliable: the response then ends when the peer closes. So does a last
        // coding that is not chunked.
        if (BeforeHttp11(statusLine) || !coding.ChunkedLast())
            return dkReplyFraming::CloseDelimited;
        return ChunkedBodyComplete(text, pos) ? dkReplyFraming::Complete : dkReplyFraming::Incomplete;
    }
    if (!contentLength.seen)
        return dkReplyFraming::CloseDelimited;
    if (!contentLength.valid)
        return dkReplyFraming::Incomplete;
    return text.size() - pos >= contentLength.value ? dkReplyFraming::Complete : dkReplyFraming::Incomplete;
}

} // namespace

dkReplyHead dkExamineReply(std::string_view text, std::string_view method)
{
    dkReplyHead head;
    size_t pos = 0;
    for (;;) {
        const size_t start = pos;
        std::string_view line;
        if (!NextLine(text, &pos, &line)) {
            // A status line still arriving (or all there is, from a peer that closed).
            std::string_view partial = text.substr(start);
            if (start == 0)
                head.beginsAsHttp = dkCanBecomeStatusLine(partial);
            if (!partial.empty() && partial.back() == '\r')
                partial.remove_suffix(1);
            const int status = StatusOf(partial);
            if (status >= 0) {
                head.isHttp = true;
                head.status = status;
                head.statusLine = partial;
            }
            return head;
        }
        const int status = StatusOf(line);
        if (status < 0)
            return head;
        head.isHttp = true;
        head.beginsAsHttp = true;
        head.statusLineEnded = true;
        head.status = status;
        head.statusLine = line;

        LengthState contentLength;
        CodingState coding;
        if (!ReadFields(text, &pos, &contentLength, &coding))
            return head;
        if (IsInterim(status))
            continue;
        head.headerEnd = pos;
        // Whatever the header lines say of a body, a reply to HEAD has none, and a
        // tunnel's first bytes follow a 2xx answer to CONNECT.
        if (method == "HEAD" || (method == "CONNECT" && status >= 200 && status < 300))
            head.framing = dkReplyFraming::Complete;
        else
            head.framing = BodyFraming(text, pos, status, line, contentLength, coding);
        return head;
    }
}

bool dkCanBecomeStatusLine(std::string_view partial)
{
    constexpr std::string_view prefix = "HTTP/";
    if (!EqualsNoCase(partial.substr(0, prefix.size()), prefix.substr(0, std::min(partial.size(), prefix.size()))))
        return false;
    const size_t space = partial.find(' ');
    if (space == std::string_view::npos)
        return true; // the version is still arriving
    // Three digits, then a space or the line end; a reason after the space is anything.
    const std::string_view code = partial.substr(space + 1);
    for (size_t i = 0; i < code.size() && i < 3; ++i)
        if (!IsDigit(code[i]))
            return false;
    if (code.size() <= 3)
        return true;
    return code[3] == ' ' || (code[3] == '\r' && code.size() == 4);
}

bool dkReplyIsComplete(const char* bytes, size_t length, std::string_view method)
{
    if (!bytes || length == 0)
        return false;
    return dkExamineReply(std::string_view(bytes, length), method).framing == dkReplyFraming::Complete;
}

dkRequestHead dkExamineRequest(std::string_view text)
{
    dkRequestHead head;
    size_t pos = 0;
    std::string_view requestLine;
    if (!NextLine(text, &pos, &requestLine))
        return head;
    // A request without a request line before its empty line has no header block to read.
    if (!requestLine.empty()) {
        LengthState contentLength;
        CodingState coding;
        if (!ReadFields(text, &pos, &contentLength, &coding))
            return head;
        head.headerEnd = pos;
        if (coding.seen) {
            if (!coding.ChunkedLast()) {
                head.framing = dkRequestFraming::Unframed;
                return head;
            }
            head.length = ChunkedBodyEnd(text, pos);
            if (head.length != 0)
                head.framing = dkRequestFraming::Complete;
            return head;
        }
        if (!contentLength.valid) {
            head.framing = dkRequestFraming::Unframed;
            return head;
        }
        head.length = pos + (contentLength.seen ? contentLength.value : 0);
        if (text.size() >= head.length)
            head.framing = dkRequestFraming::Complete;
        return head;
    }
    head.headerEnd = pos;
    head.length = pos;
    head.framing = dkRequestFraming::Complete;
    return head;
}
