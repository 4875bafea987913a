#include "request/request_choices.h"

#include "wire/origin.h"

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// "the HTTP method is empty" -> "The HTTP method is empty."
std::string Sentence(std::string words)
{
    if (!words.empty() && words[0] >= 'a' && words[0] <= 'z')
        words[0] = static_cast<char>(words[0] - 'a' + 'A');
    return words + ".";
}

} // namespace

std::vector<std::string> dkHeaderLinesOfText(const std::string& text)
{
    std::vector<std::string> lines;
    size_t begin = 0;
    while (begin <= text.size()) {
        size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos)
            end = text.size();
        size_t first = begin, last = end;
        while (first < last && IsBlank(text[first]))
            ++first;
        while (last > first && IsBlank(text[last - 1]))
            --last;
        if (last > first)
            lines.push_back(text.substr(first, last - first));
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        begin = end + 1;
    }
    return lines;
}

std::string dkHeaderTextOfLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

bool dkReadRequestChoices(const std::string& method, const std::string& headerText, bool crlf,
                          dkRequestChoices* out, std::string* why)
{
    out->method = method;
    out->headerLines = dkHeaderLinesOfText(headerText);
    out->crlf = crlf;
    if (const std::string problem = dkMethodProblem(method); !problem.empty()) {
        *why = Sentence(problem);
        return false;
    }
    for (size_t i = 0; i < out->headerLines.size(); ++i) {
        const std::string& line = out->headerLines[i];
        if (const std::string problem = dkHeaderLineProblem(line); !problem.empty()) {
            *why = "Header line " + std::to_string(i + 1) + " cannot be sent: " + problem + ".";
            return false;
        }
    }
    return true;
}

std::string dkHostFieldSentence(const std::string& host)
{
    const std::string problem = dkHostFieldProblem(host);
    if (problem.empty() || host.empty())
        return std::string();
    // An https:// field that names no server is said where it always was: by the
    // Send that cannot speak TLS to it, and by the check that will not start.
    static const std::string s_pathProblem = dkHostFieldProblem("host/path");
    if (dkHostFieldIsHttps(host) && problem != s_pathProblem)
        return std::string();
    return Sentence(problem);
}
