// The list file's one-pass reader against the reader it replaced, which built the
// toolkit's document tree and walked it: over generated and mutated list files, both
// must take the same records, refuse the same files with the same message and carry
// over the same declaration.

#include "proxies/list_reader.h"
#include "proxies/proxy_file.h"

#include "app/number_text.h"
#include "exchange/defaults.h"

#include <gtest/gtest.h>

#include "error_log.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xml/xml.h>

#include <algorithm>
#include <random>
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

// Random list files: every form of declaration, document type and value the readers
// treat differently, values in any order, white space, references, CDATA sections,
// comments, nesting up to and past the limit, several encodings; some then damaged.
class ListMaker
{
public:
    explicit ListMaker(unsigned seed) : m_random(seed) {}

    std::string Make()
    {
        static const char* const declarations[] = {
            "",
            "<?xml version=\"1.0\"?>\n",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
            "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\"?>",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n",
            "<?xml version=\"1.1\" encoding=\"iso-8859-1\"?>\n",
            "<?xml version= \"1.0\"?>\n",
            "<?xml version = '1.0' encoding = 'ISO-8859-1' ?>\n",
            "<?xml version=\"1.0\" encoding= \"ISO-8859-1\"?>\n",
            "<?xml version='1.0' encoding='windows-1252'?>\n",
            "<?xml version=\"1.0\" encoding=\"KOI8-R\"?>\n",
            "<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>\n",
            "<?xml version=\"1.0\" encoding=\"no-such-encoding\"?>\n",
            "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n",
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n",
            "<?xml version=\"1.0\" encoding=\"\"?>\n",
            "<?xml version=\"2.0\"?>\n",
            "<?xml\tversion=\"1.0\"?>\n",
            "\n<?xml version=\"1.0\"?>\n",
        };
        static const char* const doctypes[] = {
            "",
            "",
            "<!DOCTYPE ProxyList>\n",
            "<!DOCTYPE ProxyList SYSTEM \"list.dtd\">\n",
            "<!DOCTYPE ProxyList [<!ENTITY e \"10.0.0.9\">]>\n",
            "<!DOCTYPE ProxyList [<!ENTITY e \"<x><x><x>E</x></x></x>\">]>\n",
            "<!DOCTYPE ProxyList [<!ELEMENT ProxyList ANY>]>\n",
        };
        const std::string declaration = declarations[Pick(std::size(declarations))];
        std::string text = declaration + doctypes[Pick(std::size(doctypes))] + Misc() + "<" + Name() + ">";
        const int entries = Pick(6);
        for (int i = 0; i < entries; ++i)
            text += Space() + Entry();
        text += Space() + "</" + m_root + ">" + Misc();
        if (Pick(4) == 0)
            text = Damaged(text);
        if (declaration.find("UTF-16") != std::string::npos && Pick(3) != 0)
            text = Utf16(text);
        return text;
    }

    size_t Pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

private:
    std::string Name()
    {
        static const char* const roots[] = {"ProxyList", "Anything", "r"};
        m_root = roots[Pick(std::size(roots))];
        return m_root;
    }

    std::string Space()
    {
        static const char* const spaces[] = {"", "\n", "\n  ", "\r\n", " \t", "junk"};
        return spaces[Pick(std::size(spaces))];
    }

    std::string Misc()
    {
        static const char* const misc[] = {"", "", "\n", "<!-- c -->", "<?pi data?>", "\n<!-- - -->\n"};
        return misc[Pick(std::size(misc))];
    }

    std::string Entry()
    {
        switch (Pick(8)) {
        case 0:
            return "<!-- an entry -->";
        case 1:
            return "<?entry?>";
        default:
            break;
        }
        static const char* const names[] = {"Proxy", "P", "Entry"};
        const std::string name = names[Pick(std::size(names))];
        std::string entry = "<" + name + ">";
        const int values = static_cast<int>(Pick(8));
        for (int i = 0; i < values; ++i)
            entry += Space() + Value();
        if (Pick(40) == 0)
            entry += Deep();
        return entry + Space() + "</" + name + ">";
    }

    std::string Value()
    {
        static const char* const keys[] = {"IpNr", "IpNr", "Port", "Name", "Timeout", "KeepAlive", "ipnr", "Extra"};
        const std::string key = keys[Pick(std::size(keys))];
        if (Pick(10) == 0)
            return "<" + key + "/>";
        std::string value = "<" + key + ">";
        const int pieces = static_cast<int>(Pick(4));
        for (int i = 0; i < pieces; ++i)
            value += Piece();
        return value + "</" + key + ">";
    }

    std::string Piece()
    {
        // The first ones every file may hold, the rest only some.
        static const char* const pieces[] = {
            "10.0.0.1", "host.example", "3128", "8080abc", "12s", "49", "50", "65536", "0", " ", "\n", "\r\n",
            "\n  ", "\t", " x ", "&amp;", "&lt;", "&#x41;", "&#233;", "&#x20AC;", "&#xD;", "&e;",
            "<![CDATA[ c ]]>", "<![CDATA[]]>", "<!-- c -->", "<?pi x?>", "<b>in</b>", "<b/>",
            "B\xC3\xBCro", "\xE2\x82\xAC", "\xFC", "\xE9t\xE9", "]]>", "socks5://u:p@10.0.0.2:1080"};
        // White space that a feed of the reader may end in.
        if (Pick(30) == 0)
            return std::string(Pick(1100), ' ') + "host";
        if (Pick(30) == 0)
            return std::string(900 + Pick(400), static_cast<char>('a' + Pick(3))) + "\n" + std::string(Pick(300), ' ');
        return pieces[Pick(Pick(4) == 0 ? std::size(pieces) : 21)];
    }

    // Elements nested around the limit below an entry. 0xD7 is a letter in KOI8-R
    // but a multiplication sign in ISO-8859-1.
    std::string Deep()
    {
        const int levels = LIST_DEPTH_LIMIT - 4 + static_cast<int>(Pick(6));
        const std::string name = Pick(2) ? "x" : "x\xD7";
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<" + name + ">";
            close += "</" + name + ">";
        }
        return open + (Pick(2) ? "&e;" : "t") + close;
    }

    std::string Damaged(std::string text)
    {
        static const char* const inserts[] = {"<", "&", "\xFF", "]]>", "</x>", "<x>", "\"", "\x01", "&#0;", "<?xml ?>"};
        const int changes = 1 + static_cast<int>(Pick(3));
        for (int i = 0; i < changes && !text.empty(); ++i) {
            const size_t at = Pick(text.size());
            switch (Pick(5)) {
            case 0:
                text[at] = static_cast<char>(Pick(256));
                break;
            case 1:
                text.erase(at, 1 + Pick(8));
                break;
            case 2:
                text.insert(at, inserts[Pick(std::size(inserts))]);
                break;
            case 3:
                text.resize(at);
                break;
            default:
                text.insert(at, text.substr(at, Pick(40)));
                break;
            }
        }
        return text;
    }

    static std::string Utf16(const std::string& utf8)
    {
        std::string out = "\xFF\xFE";
        for (wxUniChar c : wxString::FromUTF8(utf8.c_str(), utf8.size())) {
            out += static_cast<char>(c.GetValue() & 0xFF);
            out += static_cast<char>((c.GetValue() >> 8) & 0xFF);
        }
        return out;
    }

    std::mt19937 m_random;
    std::string m_root;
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
