#include "request/settings.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "proxies/text_list.h"

#include "base/safe_file.h"

#include <wx/filename.h>

#include <cstring>
#include <vector>

namespace {

const char* const LINE_END = "\r\n";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string Trimmed(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsBlank(text[begin]))
        ++begin;
    while (end > begin && IsBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool SameKey(const std::string& key, const char* name)
{
    const size_t n = std::strlen(name);
    if (key.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i) {
        const auto a = static_cast<unsigned char>(key[i]);
        const auto b = static_cast<unsigned char>(name[i]);
        if ((a >= 'A' && a <= 'Z' ? a + 32 : a) != (b >= 'A' && b <= 'Z' ? b + 32 : b))
            return false;
    }
    return true;
}

// Lines as a text file reader sees them: ended by CR LF, LF or a lone CR; a last
// line without an ending still counts.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

std::string dkSettings::FormatText(const wxString& chosenDir) const
{
    wxString dataFile = m_DataFile;
    if (!m_DataFile.empty() && !m_DataFileDir.IsSameAs(chosenDir, false))
        dataFile = wxFileName(m_DataFileDir, wxFileName(m_DataFile).GetFullName()).GetFullPath();

    std::string text;
    text += std::string("Method:") + (m_SoapMode == 1 ? "SOAP" : "PROXY") + LINE_END;
    text += "Connection:" + dkTextToBytes(m_Connection) + LINE_END;
    text += "Host:" + dkTextToBytes(m_Host) + LINE_END;
    text += "Request:" + dkTextToBytes(m_Request) + LINE_END;
    text += "SOAP-action:" + dkTextToBytes(m_SoapAction) + LINE_END;
    text += "Data-file:" + dkTextToBytes(dataFile) + LINE_END;
    if (m_HttpMethod != "POST")
        text += "HTTP-method:" + dkTextToBytes(m_HttpMethod) + LINE_END;
    for (const wxString& line : m_HeaderLines)
        text += "Header-line:" + dkTextToBytes(line) + LINE_END;
    if (m_CrLf)
        text += std::string("Line-ends:CRLF") + LINE_END;
    return text;
}

bool dkSettings::ParseText(const std::string& text)
{
    // Editors that save with a byte order mark would otherwise hide the first key.
    const std::string bom = "\xEF\xBB\xBF";
    const bool hasBom = text.compare(0, bom.size(), bom) == 0;
    bool matched = false;
    m_HttpMethod = "POST";
    m_HeaderLines.clear();
    m_CrLf = false;
    for (const std::string& line : SplitLines(hasBom ? text.substr(bom.size()) : text)) {
        const size_t colon = line.find(':');
        // Keys are at least four characters long; shorter ones are not ours.
        if (colon == std::string::npos || colon < 4)
            continue;
        matched = true;
        const std::string key = Trimmed(line.substr(0, colon));
        const std::string value = Trimmed(line.substr(colon + 1));
        if (SameKey(key, "Method"))
            m_SoapMode = value == "SOAP" ? 1 : 0;
        else if (SameKey(key, "Connection"))
            m_Connection = dkBytesToText(value);
        else if (SameKey(key, "Host"))
            m_Host = dkBytesToText(value);
        else if (SameKey(key, "Request"))
            m_Request = dkBytesToText(value);
        else if (SameKey(key, "SOAP-action"))
            m_SoapAction = dkBytesToText(value);
        else if (SameKey(key, "Data-file"))
            m_DataFile = dkBytesToText(value);
        else if (SameKey(key, "HTTP-method"))
            m_HttpMethod = value.empty() ? wxString("POST") : dkBytesToText(value);
        else if (SameKey(key, "Header-line") && !value.empty())
            m_HeaderLines.push_back(dkBytesToText(value));
        else if (SameKey(key, "Line-ends"))
            m_CrLf = SameKey(value, "CRLF");
    }
    return matched;
}

bool dkSettings::SaveTo(const wxString& path) const
{
    // The connection field may name a proxy with its user and password.
    const dkFileAccess access =
        dkColumnsMayHoldPassword(dkTextToBytes(m_Connection), "") ? dkFileAccess::OwnerOnly : dkFileAccess::AsBefore;
    return dkWriteFileAtomically(path, FormatText(wxFileName(path).GetPath(wxPATH_GET_VOLUME)), access);
}

bool dkSettings::LoadFrom(const wxString& path)
{
    m_DataFileDir = wxFileName(path).GetPath(wxPATH_GET_VOLUME);
    std::string bytes;
    if (dkReadUserFile(path, DATA_FILE_LIMIT, &bytes) != dkReadResult::Ok)
        return false;
    return ParseText(bytes);
}
