#include "proxies/list_reader.h"

#include <wx/intl.h>
#include <wx/log.h>
#include <wx/strconv.h>

#include <expat.h>

#include <algorithm>
#include <cstring>

namespace {

// The reader is fed the bytes in pieces of this size, as the toolkit's own document
// reader is: expat reports character data in pieces that end at a feed's end too,
// and whether white space starts a value depends on the pieces (see OnText).
const size_t FEED_SIZE = 1024;

bool IsWhiteOnly(const char* s, int len)
{
    return std::all_of(s, s + len, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

// The toolkit's table for an encoding expat does not know itself: each byte read by
// the toolkit's converter on its own. A byte the converter cannot read alone takes
// the character of the byte before it, as in the toolkit.
int XMLCALL OnUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info);

// Measures how deep the elements of a document nest, up to limit + 1, reading it as
// a document whose tree is built would have been checked: with internal entities
// expanded, and any encoding expat does not know read one byte to one character. A
// document it cannot read counts as deep as it got.
class NestingGauge
{
public:
    explicit NestingGauge(int limit) : m_limit(limit), m_parser(XML_ParserCreate(nullptr))
    {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, OnStart, OnEnd);
        XML_SetUnknownEncodingHandler(m_parser, OnAnyEncoding, nullptr);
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
    static int XMLCALL OnAnyEncoding(void*, const XML_Char*, XML_Encoding* info)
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

enum class Key { Other, IpNr, Port, Name, Timeout, KeepAlive };

Key KeyOf(const char* name)
{
    if (strcmp(name, "IpNr") == 0)
        return Key::IpNr;
    if (strcmp(name, "Port") == 0)
        return Key::Port;
    if (strcmp(name, "Name") == 0)
        return Key::Name;
    if (strcmp(name, "Timeout") == 0)
        return Key::Timeout;
    if (strcmp(name, "KeepAlive") == 0)
        return Key::KeepAlive;
    return Key::Other;
}

// Depths of the elements that matter: the root, an entry, a value.
const int ENTRY_DEPTH = 2;
const int VALUE_DEPTH = 3;

// One pass of expat over a list file, set up as the toolkit sets up its document
// reader (the same handlers, so the same entity handling and the same pieces of
// character data), keeping only the entry being read.
class ListParser
{
public:
    ListParser(int depthLimit, const std::function<void(const dkListEntry&)>& onEntry)
        : m_limit(depthLimit), m_onEntry(onEntry), m_parser(XML_ParserCreate(nullptr))
    {
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, OnStart, OnEnd);
        XML_SetCharacterDataHandler(m_parser, OnText);
        XML_SetCdataSectionHandler(m_parser, OnCdataStart, OnTextEnds);
        XML_SetCommentHandler(m_parser, OnComment);
        XML_SetProcessingInstructionHandler(m_parser, OnInstruction);
        XML_SetDoctypeDeclHandler(m_parser, OnDoctype, OnDoctypeEnd);
        // Setting a default handler also keeps expat from expanding internal entities.
        XML_SetDefaultHandler(m_parser, OnDefault);
        XML_SetUnknownEncodingHandler(m_parser, OnUnknownEncoding, this);
    }
    ~ListParser() { XML_ParserFree(m_parser); }
    ListParser(const ListParser&) = delete;
    ListParser& operator=(const ListParser&) = delete;

    dkListRead Run(const std::string& bytes, dkListDeclaration* declaration)
    {
        bool wellFormed = true;
        wxString error;
        int errorLine = 0;
        for (size_t at = 0;;) {
            const size_t n = std::min(FEED_SIZE, bytes.size() - at);
            const bool done = n < FEED_SIZE;
            if (XML_Parse(m_parser, bytes.data() + at, static_cast<int>(n), done) != XML_STATUS_OK) {
                wellFormed = false;
                error = wxString(XML_ErrorString(XML_GetErrorCode(m_parser)), *wxConvCurrent);
                errorLine = static_cast<int>(XML_GetCurrentLineNumber(m_parser));
                break;
            }
            at += n;
            if (done)
                break;
        }
        // This pass does not expand internal entities, and it reads an encoding expat
        // does not know through the toolkit's table, so neither the elements nor the
        // point where it fails need be those the nesting check has always counted.
        // For such a document that check has its own pass.
        if (m_tooDeep || (m_needsGauge && dkListNestedDeeperThan(bytes, m_limit))) {
            wxLogError("The elements of the list are nested more than %d levels deep; a proxy list has three.",
                       m_limit);
            return dkListRead::TooDeep;
        }
        if (!wellFormed) {
            wxLogError(_("XML parsing error: '%s' at line %d"), error, errorLine);
            return dkListRead::Malformed;
        }
        declaration->version = m_version;
        declaration->encoding = m_encoding;
        return dkListRead::Read;
    }

    void NeedsGauge() { m_needsGauge = true; }

private:
    static ListParser* Self(void* data) { return static_cast<ListParser*>(data); }

    static void XMLCALL OnStart(void* data, const XML_Char* name, const XML_Char**)
    {
        ListParser* self = Self(data);
        if (++self->m_depth > self->m_limit && !self->m_needsGauge) {
            self->m_tooDeep = true;
            XML_StopParser(self->m_parser, XML_FALSE);
            return;
        }
        self->m_textOpen = false;
        if (self->m_depth == ENTRY_DEPTH) {
            self->m_entry = dkListEntry();
        } else if (self->m_depth == VALUE_DEPTH) {
            self->m_key = KeyOf(name);
            self->m_value.clear();
            self->m_hasValue = false;
        }
    }

    static void XMLCALL OnEnd(void* data, const XML_Char*)
    {
        ListParser* self = Self(data);
        if (self->m_depth == VALUE_DEPTH)
            self->TakeValue();
        else if (self->m_depth == ENTRY_DEPTH)
            self->m_onEntry(self->m_entry);
        --self->m_depth;
        self->m_textOpen = false;
    }

    // Character data goes on the text it follows directly; otherwise it starts a new
    // text, unless it is only white space. A value is its element's first text.
    static void XMLCALL OnText(void* data, const XML_Char* s, int len)
    {
        ListParser* self = Self(data);
        if (self->m_depth != VALUE_DEPTH)
            return;
        if (self->m_textOpen) {
            if (self->m_appendsToValue)
                self->m_value.append(s, static_cast<size_t>(len));
        } else if (!IsWhiteOnly(s, len)) {
            self->OpenText();
            if (self->m_appendsToValue)
                self->m_value.assign(s, static_cast<size_t>(len));
        }
    }

    static void XMLCALL OnCdataStart(void* data)
    {
        ListParser* self = Self(data);
        if (self->m_depth == VALUE_DEPTH)
            self->OpenText();
    }

    static void XMLCALL OnTextEnds(void* data) { Self(data)->m_textOpen = false; }
    static void XMLCALL OnComment(void* data, const XML_Char*) { Self(data)->m_textOpen = false; }
    static void XMLCALL OnInstruction(void* data, const XML_Char*, const XML_Char*) { Self(data)->m_textOpen = false; }

    static void XMLCALL OnDoctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int hasInternalSubset)
    {
        if (hasInternalSubset)
            Self(data)->NeedsGauge();
    }
    static void XMLCALL OnDoctypeEnd(void*) {}

    // The declaration, read as the toolkit reads it: the first "encoding=" and
    // "version=", each value up to the next quote like the character after '='.
    static void XMLCALL OnDefault(void* data, const XML_Char* s, int len)
    {
        if (len <= 6 || memcmp(s, "<?xml ", 6) != 0)
            return;
        ListParser* self = Self(data);
        const wxString text = wxString::FromUTF8Unchecked(s, static_cast<size_t>(len));
        const auto valueAfter = [&text](const wxString& key, wxString* value) {
            const int pos = text.Find(key);
            const size_t quoteAt = static_cast<size_t>(pos) + key.length();
            if (pos != wxNOT_FOUND && quoteAt < text.length())
                *value = text.Mid(quoteAt + 1).BeforeFirst(text[quoteAt]);
        };
        valueAfter("encoding=", &self->m_encoding);
        valueAfter("version=", &self->m_version);
    }

    void OpenText()
    {
        m_textOpen = true;
        m_appendsToValue = !m_hasValue;
        if (!m_hasValue)
            m_value.clear();
        m_hasValue = true;
    }

    void TakeValue()
    {
        switch (m_key) {
        case Key::IpNr:
            m_entry.ipNr.swap(m_value);
            break;
        case Key::Port:
            m_entry.port.swap(m_value);
            break;
        case Key::Name:
            m_entry.name.swap(m_value);
            break;
        case Key::Timeout:
            m_entry.timeout.swap(m_value);
            m_entry.hasTimeout = true;
            break;
        case Key::KeepAlive:
            m_entry.keepAlive.swap(m_value);
            m_entry.hasKeepAlive = true;
            break;
        case Key::Other:
            break;
        }
        m_value.clear();
    }

    const int m_limit;
    const std::function<void(const dkListEntry&)>& m_onEntry;
    XML_Parser m_parser;
    int m_depth = 0;
    bool m_tooDeep = false;
    // Set when the document has an internal DTD subset or an encoding expat does not
    // know: see Run.
    bool m_needsGauge = false;
    dkListEntry m_entry;
    Key m_key = Key::Other;
    std::string m_value;
    bool m_hasValue = false;       // the value element has had its first text
    bool m_textOpen = false;       // character data now goes on the last text
    bool m_appendsToValue = false; // and that text is the value
    wxString m_version;
    wxString m_encoding = "UTF-8";
};

int XMLCALL OnUnknownEncoding(void* data, const XML_Char* name, XML_Encoding* info)
{
    static_cast<ListParser*>(data)->NeedsGauge();
    wxCSConv conv(name);
    char one[2] = {0, 0};
    wchar_t wide[10] = {0};
    info->map[0] = 0;
    for (int i = 1; i < 256; ++i) {
        one[0] = static_cast<char>(i);
        conv.MB2WC(wide, one, 2);
        info->map[i] = static_cast<int>(wide[0]);
    }
    info->data = nullptr;
    info->convert = nullptr;
    info->release = nullptr;
    return XML_STATUS_OK;
}

} // namespace

dkListRead dkReadListFile(const std::string& bytes, int depthLimit,
                          const std::function<void(const dkListEntry&)>& onEntry, dkListDeclaration* declaration)
{
    return ListParser(depthLimit, onEntry).Run(bytes, declaration);
}

bool dkListNestedDeeperThan(const std::string& bytes, int limit)
{
    return NestingGauge(limit).Exceeded(bytes);
}
