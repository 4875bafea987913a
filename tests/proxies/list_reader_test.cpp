// The list file's one-pass reader against the reader it replaced, which built the
// toolkit's document tree and walked it: over generated and mutated list files, both
// must take the same records, refuse the same files with the same message and carry
// over the same declaration.

#include "proxies/list_reader.h"
#include "proxies/proxy_file.h"

#include "base/defaults.h"
#include "base/number_text.h"

#include <gtest/gtest.h>

#include "error_log.h"
#include "list_maker.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool IsVersionNum(const wxString& v)
{
    return v.length() > 2 && v.StartsWith("1.") &&
           std::all_of(v.begin() + 2, v.end(), [](wxUniChar c) { return c >= '0' && c <= '9'; });
}

bool IsEncName(const wxString& n)
{
    const auto letter = [](wxUniChar c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    return !n.empty() && letter(n[0]) && std::all_of(n.begin() + 1, n.end(), [&letter](wxUniChar c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    });
}

// The reader as it was: the nesting check, then the toolkit's tree, walked.
class TreeReader : public wxXmlDocument
{
public:
    TreeReader() { SetFileEncoding("utf-8"); }

    // False when the bytes were refused; the records are then left as they were.
    bool Parse(const std::string& bytes, std::vector<dkProxy>* records)
    {
        if (dkListNestedDeeperThan(bytes, LIST_DEPTH_LIMIT)) {
            wxLogError("The elements of the list are nested more than %d levels deep; a proxy list has three.",
                       LIST_DEPTH_LIMIT);
            return false;
        }
        const wxString previousVersion = GetVersion();
        wxMemoryInputStream stream(bytes.data(), bytes.size());
        if (!Load(stream, "UTF-8", wxXMLDOC_NONE))
            return false;
        if (!IsVersionNum(GetVersion()))
            SetVersion(IsVersionNum(previousVersion) ? previousVersion : wxString("1.0"));
        if (!IsEncName(GetFileEncoding()))
            SetFileEncoding("UTF-8");
        records->clear();
        for (wxXmlNode* entry = GetRoot()->GetChildren(); entry; entry = entry->GetNext()) {
            wxString ipNr, port, name;
            wxString timeout = wxString::Format("%d", DEFAULT_TIMEOUT_SECONDS);
            wxString keepAlive = wxString::Format("%d", DEFAULT_KEEP_ALIVE_MS);
            for (wxXmlNode* value = entry->GetChildren(); value; value = value->GetNext()) {
                if (value->GetType() != wxXML_ELEMENT_NODE)
                    continue;
                const wxString& key = value->GetName();
                if (key == "IpNr")
                    ipNr = value->GetNodeContent();
                else if (key == "Port")
                    port = value->GetNodeContent();
                else if (key == "Name")
                    name = value->GetNodeContent();
                else if (key == "Timeout")
                    timeout = value->GetNodeContent();
                else if (key == "KeepAlive")
                    keepAlive = value->GetNodeContent();
            }
            if (ipNr.empty())
                continue;
            dkProxy proxy(name, ipNr, port, static_cast<uint16_t>(dkTextToNumber(timeout)));
            const uint32_t keepAliveMs = dkTextToNumber(keepAlive);
            if (keepAliveMs >= MIN_KEEP_ALIVE_MS)
                proxy.m_KeepAlive = static_cast<uint16_t>(keepAliveMs);
            records->push_back(proxy);
        }
        return true;
    }
};

std::vector<dkProxy> Taken(dkXFile* file)
{
    std::vector<dkProxy> records;
    for (dkProxy* p = file->GetProxyList()->GetNext(true); p; p = file->GetProxyList()->GetNext(false))
        records.push_back(*p);
    return records;
}

void ExpectSameRecords(const std::vector<dkProxy>& read, const std::vector<dkProxy>& expected)
{
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].m_Name, expected[i].m_Name);
        EXPECT_EQ(read[i].m_IpNr, expected[i].m_IpNr);
        EXPECT_EQ(read[i].m_Port, expected[i].m_Port);
        EXPECT_EQ(read[i].m_Timeout, expected[i].m_Timeout);
        EXPECT_EQ(read[i].m_KeepAlive, expected[i].m_KeepAlive);
    }
}

std::string Printable(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes.substr(0, 2000))
        out += c >= 0x20 && c < 0x7F ? std::string(1, static_cast<char>(c)) : "\\x" + std::to_string(c);
    return out;
}

// Both readers live through all the files, so that what one read leaves for the
// next (the declaration's version and encoding, the records of a file refused
// since) is compared too.
TEST(ListReader, TakesWhatTheTreeReaderTookFromEveryFile)
{
    ListMaker maker(20261216);
    TreeReader tree;
    std::vector<dkProxy> treeRecords;
    dkXFile file;
    int refused = 0;
    int taken = 0;
    for (int i = 0; i < 6000; ++i) {
        const std::string bytes = maker.Make();
        SCOPED_TRACE(Printable(bytes));
        bool treeRead = false;
        std::string treeLog;
        {
            ErrorLog log;
            treeRead = tree.Parse(bytes, &treeRecords);
            treeLog = log.m_text;
        }
        int count = 0;
        std::string log;
        {
            ErrorLog capture;
            count = file.ParseProxies(bytes);
            log = capture.m_text;
        }
        EXPECT_EQ(file.LastLoadResult() == dkXFile::LoadResult::Loaded, treeRead);
        EXPECT_EQ(log, treeLog);
        EXPECT_EQ(count, treeRead ? static_cast<int>(treeRecords.size()) : 0);
        ExpectSameRecords(Taken(&file), treeRecords);
        EXPECT_EQ(file.GetVersion(), tree.GetVersion());
        EXPECT_EQ(file.GetFileEncoding(), tree.GetFileEncoding());
        if (HasFailure())
            break;
        refused += treeRead ? 0 : 1;
        taken += count;
    }
    // The files are to try both sides of every check, not to be all refused.
    EXPECT_GT(refused, 600);
    EXPECT_LT(refused, 4000);
    EXPECT_GT(taken, 1000);
}

} // namespace
