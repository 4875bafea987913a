// The list file's writer against the writer it replaced, which built the toolkit's
// document tree and saved it: over lists read from generated files and lists with
// random values, in every encoding a file may declare, both must write the same
// bytes, fall back to UTF-8 in the same cases and fail in the same cases.

#include "proxies/list_reader.h"
#include "proxies/proxy_file.h"

#include <gtest/gtest.h>

#include "list_maker.h"

#include <wx/log.h>
#include <wx/stream.h>
#include <wx/xml/xml.h>

#include <string>
#include <vector>

namespace {

class StringOutput : public wxOutputStream
{
public:
    explicit StringOutput(std::string* bytes) : m_bytes(bytes) {}

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        m_bytes->append(static_cast<const char*>(buffer), size);
        return size;
    }

private:
    std::string* m_bytes;
};

bool XmlCanHold(wxUniChar c)
{
    const wxUint32 v = c.GetValue();
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

wxString XmlSafe(const wxString& value)
{
    wxString out;
    for (wxUniChar c : value)
        if (XmlCanHold(c))
            out += c;
    return out;
}

// The writer as it was: a document tree, saved by the toolkit with two spaces a
// level, read back by the list reader, written again in UTF-8 when it did not read
// back. encoding is the declared encoding before and after.
bool TreeWrite(const std::vector<dkProxy>& records, const wxString& version, wxString* encoding, std::string* bytes)
{
    wxXmlDocument document;
    document.SetVersion(version);
    document.SetFileEncoding(*encoding);
    auto* root = new wxXmlNode(wxXML_ELEMENT_NODE, "ProxyList");
    document.SetRoot(root);
    wxXmlNode* lastEntry = nullptr;
    std::vector<std::vector<wxString>> written;
    for (const dkProxy& proxy : records) {
        auto* entry = new wxXmlNode(wxXML_ELEMENT_NODE, "Proxy");
        if (lastEntry)
            root->InsertChildAfter(entry, lastEntry);
        else
            root->AddChild(entry);
        lastEntry = entry;
        const char* const keys[] = {"IpNr", "Port", "Name", "Timeout", "KeepAlive"};
        const wxString values[] = {proxy.m_IpNr, proxy.m_Port, proxy.m_Name, wxString::Format("%d", proxy.m_Timeout),
                                   wxString::Format("%d", proxy.m_KeepAlive)};
        wxXmlNode* last = nullptr;
        written.emplace_back();
        for (size_t i = 0; i < 5; ++i) {
            auto* element = new wxXmlNode(wxXML_ELEMENT_NODE, keys[i]);
            element->AddChild(new wxXmlNode(wxXML_TEXT_NODE, wxString(), XmlSafe(values[i])));
            if (last)
                entry->InsertChildAfter(element, last);
            else
                entry->AddChild(element);
            last = element;
            written.back().push_back(XmlSafe(values[i]));
        }
    }
    const auto saveAndReadBack = [&]() {
        bytes->clear();
        StringOutput stream(bytes);
        if (!document.Save(stream, 2))
            return false;
        wxLogNull quiet;
        size_t next = 0;
        bool same = true;
        const auto compare = [&](const dkListEntry& entry) {
            if (next == written.size()) {
                same = false;
                return;
            }
            const std::string* const read[] = {&entry.ipNr, &entry.port, &entry.name, &entry.timeout,
                                               &entry.keepAlive};
            for (size_t i = 0; i < 5; ++i) {
                const wxString& v = written[next][i];
                same = same && *read[i] == (v.find_first_not_of(" \t\r\n") == wxString::npos ? std::string()
                                                                                              : v.utf8_string());
            }
            same = same && entry.hasTimeout && entry.hasKeepAlive;
            ++next;
        };
        dkListDeclaration declaration;
        return dkReadListFile(*bytes, LIST_DEPTH_LIMIT, compare, &declaration) == dkListRead::Read && same &&
               next == written.size();
    };
    if (saveAndReadBack())
        return true;
    if (encoding->CmpNoCase("UTF-8") == 0)
        return false;
    *encoding = "UTF-8";
    document.SetFileEncoding(*encoding);
    return saveAndReadBack();
}

// Values that each take another path through the writer: markup characters, a CR,
// control characters XML cannot hold, white space only, letters beyond ASCII, beyond
// Latin-1 and beyond the Basic Multilingual Plane.
wxString RandomValue(ListMaker& maker)
{
    static const wxString pieces[] = {
        "10.0.0.1", "3128", "a<b", "x>y", "&amp;", "&", "\r", "\n", "\t", " ", "\x01", "\x1f", "]]>",
        wxString::FromUTF8("B\xC3\xBCro"), wxString::FromUTF8("\xE2\x82\xAC"), wxString::FromUTF8("\xF0\x9F\x98\x80"),
        wxString(wxUniChar(0xFFFE)), "socks5://u:p@10.0.0.2", "\"'", ""};
    wxString value;
    const size_t count = maker.Pick(5);
    for (size_t i = 0; i < count; ++i)
        value += pieces[maker.Pick(std::size(pieces))];
    return value;
}

std::vector<dkProxy> Staged(dkXFile* file)
{
    std::vector<dkProxy> records;
    for (dkProxy* p = file->GetProxyList()->GetNext(true); p; p = file->GetProxyList()->GetNext(false))
        records.push_back(*p);
    return records;
}

TEST(ListWriter, WritesWhatTheTreeWriterWroteForEveryList)
{
    ListMaker maker(20261217);
    int lists = 0;
    int fellBack = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string file = maker.Make();
        dkXFile writer;
        {
            wxLogNull quiet;
            writer.ParseProxies(file);
        }
        if (writer.LastLoadResult() != dkXFile::LoadResult::Loaded)
            continue;
        const size_t extra = maker.Pick(4);
        for (size_t k = 0; k < extra; ++k) {
            dkProxy proxy(RandomValue(maker), RandomValue(maker), RandomValue(maker),
                          static_cast<uint16_t>(maker.Pick(70000)));
            proxy.m_KeepAlive = static_cast<uint16_t>(maker.Pick(70000));
            writer.GetProxyList()->Add(&proxy);
        }
        const std::vector<dkProxy> records = Staged(&writer);
        const wxString declared = writer.GetFileEncoding();
        wxString treeEncoding = declared;
        std::string treeBytes;
        const bool treeWrote = TreeWrite(records, writer.GetVersion(), &treeEncoding, &treeBytes);

        std::string bytes;
        const bool wrote = writer.SerialiseProxies(&bytes);
        SCOPED_TRACE(file);
        SCOPED_TRACE(declared.utf8_string());
        EXPECT_EQ(wrote, treeWrote);
        if (treeWrote) {
            EXPECT_EQ(bytes, treeBytes);
        }
        EXPECT_EQ(writer.GetFileEncoding(), treeEncoding);
        EXPECT_EQ(writer.GetProxyList()->Count(), 0u);
        if (HasFailure())
            break;
        ++lists;
        fellBack += treeEncoding != declared ? 1 : 0;
    }
    // The lists are to try both the declared encoding and the fall-back.
    EXPECT_GT(lists, 1000);
    EXPECT_GT(fellBack, 50);
    EXPECT_LT(fellBack, lists / 2);
}

} // namespace
