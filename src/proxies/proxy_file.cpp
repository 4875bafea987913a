#include "proxies/proxy_file.h"

#include "app/byte_text.h"
#include "app/number_text.h"
#include "app/safe_file.h"
#include "exchange/defaults.h"
#include "proxies/text_list.h"
#include "request/data_file.h"

#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include <expat.h>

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
wxString AsReadBack(const wxString& value)
{
    return value.find_first_not_of(" \t\r\n") == wxString::npos ? wxString() : value;
}

// True when bytes read back as the tree below `root`: the same entries with the
// same values.
bool ReadsBackAs(const std::string& bytes, const wxXmlNode* root)
{
    wxLogNull quiet;
    wxXmlDocument copy;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!copy.Load(stream, "UTF-8", wxXMLDOC_NONE) || copy.GetRoot()->GetName() != root->GetName())
        return false;
    const wxXmlNode* readEntry = copy.GetRoot()->GetChildren();
    for (const wxXmlNode* entry = root->GetChildren(); entry; entry = entry->GetNext()) {
        if (!readEntry || readEntry->GetName() != entry->GetName())
            return false;
        const wxXmlNode* readValue = readEntry->GetChildren();
        for (const wxXmlNode* value = entry->GetChildren(); value; value = value->GetNext()) {
            if (!readValue || readValue->GetName() != value->GetName() ||
                readValue->GetNodeContent() != AsReadBack(value->GetNodeContent()))
                return false;
            readValue = readValue->GetNext();
        }
        if (readValue)
            return false;
        readEntry = readEntry->GetNext();
    }
    return readEntry == nullptr;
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

// Measures how deep the elements of a document nest, up to limit + 1, without
// building a tree. Expat is the toolkit's own XML reader, so it sees the elements
// the toolkit would build; a document it cannot read counts as deep as it got.
class NestingGauge
{
public:
    explicit NestingGauge(int limit) : m_limit(limit), m_parser(XML_ParserCreate(nullptr))
    {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, OnStart, OnEnd);
        XML_SetUnknownEncodingHandler(m_parser, OnUnknownEncoding, nullptr);
    }
    ~NestingGauge() { XML_ParserFree(m_parser); }
    NestingGauge(const NestingGauge&) = delete;
    NestingGauge& operator=(const NestingGauge&) = delete;

    bool Exceeded(const std::string& bytes)
    {
        const size_t chunk = 1u << 20;
        for (size_t at = 0; at <= bytes.size() && m_deepest <= m_limit; at += chunk) {
            const size_t n = std::min(chunk, bytes.size() - at);
            const bool last = at + n == bytes.size();
            if (XML_Parse(m_parser, bytes.data() + at, static_cast<int>(n), last) != XML_STATUS_OK || last)
                break;
        }
        return m_deepest > m_limit;
    }

private:
    static void XMLCALL OnStart(void* data, const XML_Char*, const XML_Char**)
    {
        auto* self = static_cast<NestingGauge*>(data);
        self->m_deepest = std::max(self->m_deepest, ++self->m_depth);
        if (self->m_depth > self->m_limit)
            XML_StopParser(self->m_parser, XML_FALSE);
    }
    static void XMLCALL OnEnd(void* data, const XML_Char*) { --static_cast<NestingGauge*>(data)->m_depth; }
    // The toolkit reads other encodings through its own converters; for counting
    // elements any one-byte reading will do.
    static int XMLCALL OnUnknownEncoding(void*, const XML_Char*, XML_Encoding* info)
    {
        for (int i = 0; i < 256; ++i)
            info->map[i] = i;
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
        return XML_STATUS_OK;
    }

    const int m_limit;
    XML_Parser m_parser;
    int m_depth = 0;
    int m_deepest = 0;
};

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
    const dkReadResult read = dkReadUserFile(path, LIST_FILE_LIMIT, &bytes);
    if (read != dkReadResult::Ok) {
        // A file over the limit has been reported by the reader.
        if (read == dkReadResult::CannotOpen)
            wxLogError("Cannot read the file \"%s\": %s.", path, strerror(errno));
        else if (read == dkReadResult::NotAFile)
            wxLogError("Cannot read the file \"%s\": it is not a regular file.", path);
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
    if (NestingGauge(LIST_DEPTH_LIMIT).Exceeded(bytes)) {
        wxLogError("The elements of the list are nested more than %d levels deep; a proxy list has three.",
                   LIST_DEPTH_LIMIT);
        m_LastLoad = LoadResult::Unreadable;
        return 0;
    }
    const wxString previousVersion = GetVersion();
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    if (!Load(stream, "UTF-8", wxXMLDOC_NONE)) {
        delete DetachDocumentNode();
        m_LastLoad = LoadResult::Unreadable;
        return 0;
    }
    // The toolkit takes a declaration such as version= "1.0" with the quote as part
    // of the value, and would write that back as it is.
    if (!IsVersionNum(GetVersion()))
        SetVersion(IsVersionNum(previousVersion) ? previousVersion : wxString(DEFAULT_VERSION));
    if (!IsEncName(GetFileEncoding()))
        SetFileEncoding(FALLBACK_ENCODING);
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

    if (SaveToBytes(*this, bytes) && ReadsBackAs(*bytes, root))
        return true;
    // A list read from a file in a narrow encoding (ISO-8859-1, say) may since have
    // taken values that encoding cannot hold, and the toolkit writes UTF-16 with
    // stray bytes after the declaration; UTF-8 holds every value and reads back.
    if (GetFileEncoding().CmpNoCase(FALLBACK_ENCODING) == 0)
        return false;
    SetFileEncoding(FALLBACK_ENCODING);
    return SaveToBytes(*this, bytes) && ReadsBackAs(*bytes, root);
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
