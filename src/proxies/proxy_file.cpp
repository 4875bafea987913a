#include "proxies/proxy_file.h"

#include "app/number_text.h"
#include "app/safe_file.h"
#include "exchange/defaults.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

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

bool SaveToBytes(const wxXmlDocument& document, std::string* bytes)
{
    wxMemoryOutputStream stream;
    if (!document.Save(stream, INDENT_STEP))
        return false;
    const size_t size = stream.GetOutputStreamBuffer()->GetBufferSize();
    bytes->assign(static_cast<const char*>(stream.GetOutputStreamBuffer()->GetBufferStart()), size);
    return true;
}

} // namespace

dkXFile::dkXFile() : m_ProxyList(std::make_unique<dkProxyList>())
{
    SetFileEncoding(FRESH_ENCODING);
}

dkXFile::~dkXFile() = default;

int dkXFile::LoadProxies(const wxString& path)
{
    if (!wxFileExists(path)) {
        m_LastLoad = LoadResult::Missing;
        return 0;
    }
    std::string bytes;
    if (!dkReadFileBytes(path, &bytes)) {
        wxLogError("Cannot read the file \"%s\": %s.", path, strerror(errno));
        delete DetachDocumentNode();
        m_LastLoad = LoadResult::Unreadable;
        return 0;
    }
    return ParseProxies(bytes);
}

int dkXFile::ParseProxies(const std::string& bytes)
{
    // A failed parse would leave the previous tree in place; drop it first so the
    // document never shows stale content.
    delete DetachDocumentNode();
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!Load(stream, "UTF-8", wxXMLDOC_NONE)) {
        delete DetachDocumentNode();
        m_LastLoad = LoadResult::Unreadable;
        return 0;
    }
    m_LastLoad = LoadResult::Loaded;
    m_ProxyList->Clear();

    int count = 0;
    for (wxXmlNode* entry = GetRoot()->GetChildren(); entry; entry = entry->GetNext()) {
        wxString ipNr, port, name;
        wxString timeout = wxString::Format("%d", DEFAULT_TIMEOUT_SECONDS);
        wxString keepAlive = wxString::Format("%d", DEFAULT_KEEP_ALIVE_MS);
        for (wxXmlNode* value = entry->GetChildren(); value; value = value->GetNext()) {
            if (value->GetType() != wxXML_ELEMENT_NODE)
                continue;
            const wxString& key = value->GetName();
            if (key == KEY_IPNR)
                ipNr = value->GetNodeContent();
            else if (key == KEY_PORT)
                port = value->GetNodeContent();
            else if (key == KEY_NAME)
                name = value->GetNodeContent();
            else if (key == KEY_TIMEOUT)
                timeout = value->GetNodeContent();
            else if (key == KEY_KEEPALIVE)
                keepAlive = value->GetNodeContent();
        }
        if (ipNr.empty())
            continue;
        dkProxy proxy(name, ipNr, port, static_cast<uint16_t>(dkTextToNumber(timeout)));
        const uint32_t keepAliveMs = dkTextToNumber(keepAlive);
        if (keepAliveMs >= MIN_KEEP_ALIVE_MS)
            proxy.m_KeepAlive = static_cast<uint16_t>(keepAliveMs);
        m_ProxyList->Add(&proxy);
        ++count;
    }
    return count;
}

bool dkXFile::SerialiseProxies(std::string* bytes, int* count)
{
    std::unique_ptr<wxXmlNode> oldRoot(DetachRoot());
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, ROOT_NAME);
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
    SetRoot(root);
    if (count)
        *count = written;

    if (SaveToBytes(*this, bytes))
        return true;
    // A list read from a file in a narrow encoding (ISO-8859-1, say) may since have
    // taken values that encoding cannot hold; UTF-8 holds them all.
    if (GetFileEncoding().CmpNoCase(FALLBACK_ENCODING) == 0)
        return false;
    SetFileEncoding(FALLBACK_ENCODING);
    return SaveToBytes(*this, bytes);
}

int dkXFile::SaveProxies(const wxString& path)
{
    std::string bytes;
    int count = 0;
    if (!SerialiseProxies(&bytes, &count)) {
        wxLogError("Cannot write the file \"%s\": the list cannot be put into XML.", path);
        return -1;
    }
    if (!dkWriteFileAtomically(path, bytes))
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
