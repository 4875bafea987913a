#include "wire/judge_answer.h"

#include <openssl/evp.h>

#include <array>

namespace {

constexpr std::string_view kSignature = "relayprober-judge ";
constexpr std::string_view kFrom = "from ";
constexpr std::string_view kBytes = "bytes ";
constexpr std::string_view kLine = "> ";
constexpr std::string_view kHash = "sha256 ";
constexpr char kHex[] = "0123456789ABCDEF";

bool Plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '%'; }

// SHA-256 of text as lower-case hex; "" when the library fails.
std::string Sha256Hex(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1)
        return {};
    static constexpr char lower[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += lower[digest[i] >> 4];
        hex += lower[digest[i] & 0xF];
    }
    return hex;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A decimal number without sign or leading zeros, at most max.
bool ReadNumber(std::string_view text, uint64_t max, uint64_t* value)
{
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0'))
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > max)
        return false;
    *value = v;
    return true;
}

// Takes the next LF-ended line from *rest, without its LF; false when none ends.
bool TakeLine(std::string_view* rest, std::string_view* line)
{
    const size_t lf = rest->find('\n');
    if (lf == std::string_view::npos)
        return false;
    *line = rest->substr(0, lf);
    rest->remove_prefix(lf + 1);
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

} // namespace

std::string dkWriteJudgeAnswer(std::string_view version, std::string_view fromAddress, uint16_t fromPort,
                               std::string_view request)
{
    std::string body;
    body.reserve(64 + version.size() + fromAddress.size() + request.size() * 3 + request.size() / 8);
    body.append(kSignature).append(version).append("\n");
    body.append(kFrom).append(fromAddress).append(" ").append(std::to_string(fromPort)).append("\n");
    body.append(kBytes).append(std::to_string(request.size())).append("\n");
    bool lineOpen = false;
    for (char ch : request) {
        const auto c = static_cast<unsigned char>(ch);
        if (!lineOpen) {
            body.append(kLine);
            lineOpen = true;
        }
        if (Plain(c)) {
            body += ch;
        } else {
            body += '%';
            body += kHex[c >> 4];
            body += kHex[c & 0xF];
        }
        if (c == '\n') {
            body += '\n';
            lineOpen = false;
        }
    }
    if (lineOpen)
        body += '\n';
    const std::string hash = Sha256Hex(body);
    body.append(kHash).append(hash).append("\n");
    return body;
}

std::string dkReadJudgeAnswer(std::string_view body, dkJudgeAnswer* answer)
{
    std::string_view rest = body;
    std::string_view line;
    if (!TakeLine(&rest, &line) || !StartsWith(line, kSignature))
        return "not a judge's answer";
    answer->version = std::string(line.substr(kSignature.size()));

    if (!TakeLine(&rest, &line) || !StartsWith(line, kFrom))
        return "no \"from\" line";
    line.remove_prefix(kFrom.size());
    const size_t space = line.rfind(' ');
    uint64_t port = 0;
    if (space == std::string_view::npos || space == 0 || !ReadNumber(line.substr(space + 1), 65535, &port))
        return "the \"from\" line does not read";
    answer->fromAddress = std::string(line.substr(0, space));
    answer->fromPort = static_cast<uint16_t>(port);

    uint64_t length = 0;
    if (!TakeLine(&rest, &line) || !StartsWith(line, kBytes) ||
        !ReadNumber(line.substr(kBytes.size()), body.size(), &length))
        return "no \"bytes\" line";

    answer->request.clear();
    answer->request.reserve(static_cast<size_t>(length));
    for (;;) {
        const size_t lineStart = body.size() - rest.size();
        if (!TakeLine(&rest, &line))
            return "the answer ends before its hash";
        if (StartsWith(line, kHash)) {
            if (!rest.empty())
                return "bytes after the hash";
            if (answer->request.size() != length)
                return "the request's lines do not hold its length";
            const std::string expected = Sha256Hex(body.substr(0, lineStart));
            if (expected.empty() || line.substr(kHash.size()) != expected)
                return "the hash does not match";
            return {};
        }
        if (!StartsWith(line, kLine))
            return "a line that is not the request's";
        // Every piece but the last ends with the request's LF.
        if (!answer->request.empty() && answer->request.back() != '\n')
            return "a request line after the request's last";
        line.remove_prefix(kLine.size());
        const size_t pieceStart = answer->request.size();
        for (size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c != '%') {
                if (!Plain(c))
                    return "a byte that should have been escaped";
                answer->request += line[i];
                continue;
            }
            const int high = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
            const int low = i + 2 < line.size() ? HexDigit(line[i + 2]) : -1;
            if (high < 0 || low < 0)
                return "an escape that does not read";
            if (Plain(static_cast<unsigned char>(high * 16 + low)))
                return "an escape of a byte that needs none";
            answer->request += static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (answer->request.size() == pieceStart)
            return "an empty request line";
        const size_t lf = answer->request.find('\n', pieceStart);
        if (lf != std::string::npos && lf + 1 != answer->request.size())
            return "a request line that holds more than one line";
        if (answer->request.size() > length)
            return "the request's lines do not hold its length";
    }
}
