#include "proxies/proxy_file.h"

#include "app/byte_text.h"
#include "app/number_text.h"
#include "app/safe_file.h"
#include "exchange/defaults.h"
#include "proxies/list_reader.h"
#include "proxies/text_list.h"
#include "request/data_file.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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
// Spaces per nesting level in the written file.
const int INDENT_STEP = 2;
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

wxString XmlSafe(const wxString& value)
{
    wxString out;
    out.reserve(value.length());
    for (wxUniChar c : value)
        if (XmlCanHold(c))
            out += c;
    return out;
}

// Appends <name>value</name> after `last` (or as first child) and returns it. The
// element always gets a text child, so an empty value is written <name></name>.
wxXmlNode* AppendValue(wxXmlNode* parent, wxXmlNode* last, const char* name, const wxString& value)
{
    auto* element = new wxXmlNode(wxXML_ELEMENT_NODE, name);
    element->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxString(), XmlSafe(value)));
    if (last)
        parent->InsertChildAfter(element, last);
    else
        parent->AddChild(element);
    return element;
}

// Collects what the toolkit writes into a string that grows geometrically: the
// toolkit's memory stream grows its buffer by each write's size, which costs a copy
// of everything so far on every write where realloc cannot grow in place.
class StringOutputStream : public wxOutputStream
{
public:
    explicit StringOutputStream(std::string* bytes) : m_bytes(bytes) {}

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        m_bytes->append(static_cast<const char*>(buffer), size);
        return size;
    }
    wxFileOffset OnSysTell() const override { return static_cast<wxFileOffset>(m_bytes->size()); }

private:
    std::string* m_bytes;
};

bool SaveToBytes(const wxXmlDocument& document, std::string* bytes)
{
    bytes->clear();
    StringOutputStream stream(bytes);
    return document.Save(stream, INDENT_STEP);
}

// The value of a written element as a reader gets it back: the reader drops text
// made only of white space.
std::string AsReadBack(const wxString& value)
{
    return value.find_first_not_of(" \t\r\n") == wxString::npos ? std::string() : value.utf8_string();
}

// True when bytes read back as the entries below `root`, each with the values
// written into it.
bool ReadsBackAs(const std::string& bytes, const wxXmlNode* root)
{
    wxLogNull quiet;
    const wxXmlNode* expected = root->GetChildren();
    bool same = true;
    const auto compare = [&expected, &same](const dkListEntry& entry) {
        if (!expected) {
            same = false;
            return;
        }
        const std::string* const read[] = {&entry.ipNr, &entry.port, &entry.name, &entry.timeout, &entry.keepAlive};
        const wxXmlNode* value = expected->GetChildren();
        for (const std::string* text : read) {
            same = same && value && *text == AsReadBack(value->GetNodeContent());
            value = value ? value->GetNext() : nullptr;
        }
        same = same && !value && entry.hasTimeout && entry.hasKeepAlive;
        expected = expected->GetNext();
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
    // The document lives only as long as the write.
    wxXmlDocument document;
    document.SetVersion(m_Version);
    document.SetFileEncoding(m_Encoding);
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, ROOT_NAME);
    document.SetRoot(root);
    int written = 0;
    wxXmlNode* lastEntry = nullptr;
    for (const dkProxy* proxy = m_ProxyList->GetNext(true); proxy; proxy = m_ProxyList->GetNext(false)) {
        auto* entry = new wxXmlNode(wxXML_ELEMENT_NODE, ENTRY_NAME);
        if (lastEntry)
            root->InsertChildAfter(entry, lastEntry);
        else
            root->AddChild(entry);
        lastEntry = entry;
        wxXmlNode* last = AppendValue(entry, nullptr, KEY_IPNR, proxy->m_IpNr);
        last = AppendValue(entry, last, KEY_PORT, proxy->m_Port);
        last = AppendValue(entry, last, KEY_NAME, proxy->m_Name);
        last = AppendValue(entry, last, KEY_TIMEOUT, wxString::Format("%d", proxy->m_Timeout));
        AppendValue(entry, last, KEY_KEEPALIVE, wxString::Format("%d", proxy->m_KeepAlive));
        ++written;
    }
    m_ProxyList->Clear();
    if (count)
        *count = written;

    if (SaveToBytes(document, bytes) && ReadsBackAs(*bytes, root))
        return true;
    // A list read from a file in a narrow encoding (ISO-8859-1, say) may since have
    // taken values that encoding cannot hold, and the toolkit writes UTF-16 with
    // stray bytes after the declaration; UTF-8 holds every value and reads back.
    if (m_Encoding.CmpNoCase(FALLBACK_ENCODING) == 0)
        return false;
    m_Encoding = FALLBACK_ENCODING;
    document.SetFileEncoding(m_Encoding);
    return SaveToBytes(document, bytes) && ReadsBackAs(*bytes, root);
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
