#include "proxies/proxy_file.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/defaults.h"
#include "base/number_text.h"
#include "base/safe_file.h"
#include "proxies/list_reader.h"
#include "proxies/text_list.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

const char* const ROOT_NAME = "ProxyList";
const char* const ENTRY_NAME = "Proxy";
const char* const KEY_IPNR = "IpNr";
const char* const KEY_PORT = "Port";
const char* const KEY_NAME = "Name";
const char* const KEY_TIMEOUT = "Timeout";
const char* const KEY_KEEPALIVE = "KeepAlive";

// A document that has read no file declares this, in these letters.
const char* const FRESH_ENCODING = "utf-8";
// What a document falls back to when its values do not fit the encoding it read.
const char* const FALLBACK_ENCODING = "UTF-8";
// What the document's version is when a file's own is not well-formed.
const char* const DEFAULT_VERSION = "1.0";

// XML 1.0 has no way to write most control characters (not even as references), and
// a file holding one cannot be read back; such characters are left out.
bool XmlCanHold(wxUniChar c)
{
    const wxUint32 v = c.GetValue();
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

// A value as the file holds it, in UTF-8: without the characters XML cannot hold.
std::string KeptUtf8(const wxString& value)
{
    if (std::all_of(value.begin(), value.end(), XmlCanHold))
        return value.utf8_string();
    wxString kept;
    kept.reserve(value.length());
    for (wxUniChar c : value)
        if (XmlCanHold(c))
            kept += c;
    return kept.utf8_string();
}

const char* const KEYS[] = {KEY_IPNR, KEY_PORT, KEY_NAME, KEY_TIMEOUT, KEY_KEEPALIVE};

// The five values of a record as the file holds them, in UTF-8.
std::array<std::string, 5> KeptValues(const dkProxy& proxy)
{
    return {KeptUtf8(proxy.m_IpNr), KeptUtf8(proxy.m_Port), KeptUtf8(proxy.m_Name), std::to_string(proxy.m_Timeout),
            std::to_string(proxy.m_KeepAlive)};
}

// What the toolkit's XML writer escapes in element text. The characters are ASCII, so
// they are found in the UTF-8 bytes as they are.
void AppendEscaped(std::string* out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '<':
            *out += "&lt;";
            break;
        case '>':
            *out += "&gt;";
            break;
        case '&':
            *out += "&amp;";
            break;
        case '\r':
            *out += "&#xD;";
            break;
        default:
            *out += c;
        }
    }
}

// Writes the list file as the toolkit's XML writer lays a document out (two spaces a
// level, LF line ends, "<a></a>" for an empty value, "<a/>" for an element without
// children), record by record, with no document tree in memory. The text is made in
// UTF-8; in any other encoding each piece the toolkit's writer would convert on its
// own is converted on its own, and a piece that does not fit the encoding fails the
// write, as it failed the toolkit's.
class ListWriter
{
public:
    ListWriter(const wxString& encoding, std::string* bytes)
        : m_bytes(bytes), m_utf8(encoding.CmpNoCase("UTF-8") == 0)
    {
        if (!m_utf8)
            m_conv = std::make_unique<wxCSConv>(encoding);
        m_bytes->clear();
    }

    bool Ok() const { return m_ok; }

    // A piece of UTF-8: markup, or a value already escaped.
    void Put(std::string_view piece)
    {
        if (m_utf8)
            m_bytes->append(piece);
        else
            Convert(wxString::FromUTF8(piece.data(), piece.size()));
    }

    // <name>value</name> on a line of its own.
    void Value(const char* key, const std::string& value)
    {
        Put("\n    ");
        Put("<");
        Put(key);
        Put(">");
        m_escaped.clear();
        AppendEscaped(&m_escaped, value);
        Put(m_escaped);
        Put("</");
        Put(key);
        Put(">");
    }

private:
    void Convert(const wxString& piece)
    {
        if (!m_ok || piece.empty())
            return;
        const wxScopedCharBuffer converted = piece.mb_str(*m_conv);
        if (converted.length() == 0)
            m_ok = false;
        else
            m_bytes->append(converted.data(), converted.length());
    }

    std::string* m_bytes;
    const bool m_utf8;
    std::unique_ptr<wxCSConv> m_conv;
    std::string m_escaped; // one value's text, kept for its room
    bool m_ok = true;
};

bool WriteList(dkProxyList& list, const wxString& version, const wxString& encoding, std::string* bytes)
{
    ListWriter out(encoding, bytes);
    out.Put("<?xml version=\"" + version.utf8_string() + "\" encoding=\"" + encoding.utf8_string() + "\"?>\n");
    out.Put("<");
    out.Put(ROOT_NAME);
    const dkProxy* proxy = list.GetNext(true);
    if (!proxy) {
        out.Put("/>");
    } else {
        out.Put(">");
        for (; proxy && out.Ok(); proxy = list.GetNext(false)) {
            out.Put("\n  ");
            out.Put("<");
            out.Put(ENTRY_NAME);
            out.Put(">");
            const std::array<std::string, 5> values = KeptValues(*proxy);
            for (size_t i = 0; i < values.size(); ++i)
                out.Value(KEYS[i], values[i]);
            out.Put("\n  ");
            out.Put("</");
            out.Put(ENTRY_NAME);
            out.Put(">");
        }
        out.Put("\n");
        out.Put("</");
        out.Put(ROOT_NAME);
        out.Put(">");
    }
    out.Put("\n");
    return out.Ok();
}

// True when bytes read back as the records of the list, each with the values written
// for it; the reader drops a value made only of white space.
bool ReadsBackAs(const std::string& bytes, dkProxyList& list)
{
    wxLogNull quiet;
    const dkProxy* expected = list.GetNext(true);
    bool same = true;
    const auto compare = [&list, &expected, &same](const dkListEntry& entry) {
        if (!expected) {
            same = false;
            return;
        }
        const std::string* const read[] = {&entry.ipNr, &entry.port, &entry.name, &entry.timeout, &entry.keepAlive};
        const std::array<std::string, 5> values = KeptValues(*expected);
        for (size_t i = 0; i < values.size() && same; ++i) {
            const bool blank = values[i].find_first_not_of(" \t\r\n") == std::string::npos;
            same = blank ? read[i]->empty() : *read[i] == values[i];
        }
        same = same && entry.hasTimeout && entry.hasKeepAlive;
        expected = list.GetNext(false);
    };
    dkListDeclaration declaration;
    return dkReadListFile(bytes, LIST_DEPTH_LIMIT, compare, &declaration) == dkListRead::Read && same &&
           !expected;
}

// XML 1.0: VersionNum is "1." and digits, EncName a letter and then letters, digits,
// '.', '_' or '-'.
bool IsVersionNum(const wxString& version)
{
    return version.length() > 2 && version.StartsWith("1.") &&
           std::all_of(version.begin() + 2, version.end(), [](wxUniChar c) { return c >= '0' && c <= '9'; });
}

bool IsEncName(const wxString& name)
{
    const auto letter = [](wxUniChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (name.empty() || !letter(name[0]))
        return false;
    return std::all_of(name.begin() + 1, name.end(), [&letter](wxUniChar c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

} // namespace

dkXFile::dkXFile()
    : m_ProxyList(std::make_unique<dkProxyList>()), m_Version(DEFAULT_VERSION), m_Encoding(FRESH_ENCODING)
{
}

dkXFile::~dkXFile() = default;

int dkXFile::LoadProxies(const wxString& path)
{
    if (!wxFileExists(path)) {
        m_LastLoad = LoadResult::Missing;
        return 0;
    }
    std::string bytes;
    const dkReadResult read = dkReadUserFile(path, LIST_FILE_LIMIT, &bytes);
    if (read != dkReadResult::Ok) {
        // A file over the limit has been reported by the reader.
        if (read == dkReadResult::CannotOpen)
            wxLogError("Cannot read the file \"%s\": %s.", path, strerror(errno));
        else if (read == dkReadResult::NotAFile)
            wxLogError("Cannot read the file \"%s\": it is not a regular file.", path);
        m_LastLoad = LoadResult::Unreadable;
        return 0;
    }
    return ParseProxies(bytes);
}

int dkXFile::ParseProxies(const std::string& bytes)
{
    // Entries come before the reader knows the whole file is well-formed; they go into
    // a list of their own, which replaces the staging list only then.
    auto taken = std::make_unique<dkProxyList>();
    int count = 0;
    const auto take = [&taken, &count](const dkListEntry& entry) {
        if (entry.ipNr.empty())
            return;
        const uint32_t timeout = entry.hasTimeout ? dkTextToNumber(wxString::FromUTF8Unchecked(entry.timeout))
                                                  : static_cast<uint32_t>(DEFAULT_TIMEOUT_SECONDS);
        dkProxy proxy(wxString::FromUTF8Unchecked(entry.name), wxString::FromUTF8Unchecked(entry.ipNr),
                      wxString::FromUTF8Unchecked(entry.port), static_cast<uint16_t>(timeout));
        const uint32_t keepAliveMs = entry.hasKeepAlive ? dkTextToNumber(wxString::FromUTF8Unchecked(entry.keepAlive))
                                                        : static_cast<uint32_t>(DEFAULT_KEEP_ALIVE_MS);
        if (keepAliveMs >= MIN_KEEP_ALIVE_MS)
            proxy.m_KeepAlive = static_cast<uint16_t>(keepAliveMs);
        taken->Add(&proxy);
        ++count;
    };
    dkListDeclaration declaration;
    if (dkReadListFile(bytes, LIST_DEPTH_LIMIT, take, &declaration) != dkListRead::Read) {
        m_LastLoad = LoadResult::Unreadable;
        return 0;
    }
    m_LastLoad = LoadResult::Loaded;
    m_ProxyList = std::move(taken);

    // A declaration such as version= "1.0" is read with the quote as part of the
    // value; the toolkit would write that back as it is.
    const wxString previousVersion = m_Version;
    if (!declaration.version.empty())
        m_Version = declaration.version;
    if (!declaration.encoding.empty())
        m_Encoding = declaration.encoding;
    if (!IsVersionNum(m_Version))
        m_Version = IsVersionNum(previousVersion) ? previousVersion : wxString(DEFAULT_VERSION);
    if (!IsEncName(m_Encoding))
        m_Encoding = FALLBACK_ENCODING;
    return count;
}

bool dkXFile::SerialiseProxies(std::string* bytes, int* count)
{
    const bool written = WriteList(*m_ProxyList, m_Version, m_Encoding, bytes) && ReadsBackAs(*bytes, *m_ProxyList);
    // A list read from a file in a narrow encoding (ISO-8859-1, say) may since have
    // taken values that encoding cannot hold, and some encodings (UTF-16) do not read
    // back as written; UTF-8 holds every value and reads back.
    bool done = written;
    if (!written && m_Encoding.CmpNoCase(FALLBACK_ENCODING) != 0) {
        m_Encoding = FALLBACK_ENCODING;
        done = WriteList(*m_ProxyList, m_Version, m_Encoding, bytes) && ReadsBackAs(*bytes, *m_ProxyList);
    }
    const int listed = m_ProxyList->Clear();
    if (count)
        *count = listed;
    return done;
}

bool dkXFile::ListHoldsPassword()
{
    for (const dkProxy* proxy = m_ProxyList->GetNext(true); proxy; proxy = m_ProxyList->GetNext(false))
        if (dkColumnsMayHoldPassword(dkTextToBytes(proxy->m_IpNr), dkTextToBytes(proxy->m_Port)))
            return true;
    return false;
}

int dkXFile::SaveProxies(const wxString& path)
{
    const dkFileAccess access = ListHoldsPassword() ? dkFileAccess::OwnerOnly : dkFileAccess::AsBefore;
    std::string bytes;
    int count = 0;
    if (!SerialiseProxies(&bytes, &count)) {
        wxLogError("Cannot write the file \"%s\": the list cannot be put into XML.", path);
        return -1;
    }
    if (!dkWriteFileAtomically(path, bytes, access))
        return -1;
    return count;
}

wxString dkXFile::SetPath(const wxString& path)
{
    const wxFileName name(path);
    m_FullPath = name.GetFullPath();
    m_FullName = name.GetFullName();
    return m_FullName;
}
