/*
 * Builds one XML-like list per Make() call out of weighted random picks, with malformed parts
 * among them. Make() puts a declaration, a document type and a root element around a few entries;
 * Entry() fills them from Value(), which strings together results of Piece(). The finished text
 * may then be damaged and, as the last step, turned into UTF-16. One generator serves every draw,
 * so a list depends on the seed and on all draws before it, and adding or dropping a draw shifts
 * the lists that follow.
 */
#pragma once

// Random list files for the tests that hold the list file's reader and writer to the
// toolkit's document tree they replaced.

#include "proxies/proxy_file.h"

#include <wx/string.h>

#include <iterator>
#include <random>
#include <string>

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
        // The end tag takes the root name that Name() stored when the start tag was written, so
        // the two match until damage is done.
        text += Space() + "</" + m_root + ">" + Misc();
        if (Pick(4) == 0)
            text = Damaged(text);
        // The test looks at the declaration as picked, not at the damaged text. About a third of
        // the files that declare UTF-16 stay in single bytes, so that the declared encoding and
        // the real one disagree.
        if (declaration.find("UTF-16") != std::string::npos && Pick(3) != 0)
            text = Utf16(text);
        return text;
    }

    // Gives 0 to n - 1, both included. n must be at least 1, since 0 - 1 would wrap round to the
    // largest size_t.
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
        // With 0 to 7 values drawn independently, an entry may lack an address or hold the same
        // key twice.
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
        // Three picks in four stay within the first 21 pieces, which end just before "&e;". That
        // index has to move when a piece is added to or taken from the first group.
        return pieces[Pick(Pick(4) == 0 ? std::size(pieces) : 21)];
    }

    // Elements nested around the limit below an entry. 0xD7 is a letter in KOI8-R
    // but a multiplication sign in ISO-8859-1.
    std::string Deep()
    {
        // The root and the entry are two levels themselves, so the deepest element lies between
        // LIST_DEPTH_LIMIT - 2 and LIST_DEPTH_LIMIT + 3.
        const int levels = LIST_DEPTH_LIMIT - 4 + static_cast<int>(Pick(6));
        const std::string name = Pick(2) ? "x" : "x\xD7";
        std::string open, close;
        for (int i = 0; i < levels; ++i) {
            open += "<" + name + ">";
            close += "</" + name + ">";
        }
        // One of the document types defines e as three nested elements, so the reference can add
        // depth that the tags written here do not show.
        return open + (Pick(2) ? "&e;" : "t") + close;
    }

    std::string Damaged(std::string text)
    {
        static const char* const inserts[] = {"<", "&", "\xFF", "]]>", "</x>", "<x>", "\"", "\x01", "&#0;", "<?xml ?>"};
        const int changes = 1 + static_cast<int>(Pick(3));
        // An erase or a cut at position 0 can leave nothing, and the loop must then end because
        // Pick() cannot take a size of 0.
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
                // Repeats up to 39 bytes in place, which can double a tag or part of one; a length
                // of 0 changes nothing.
                text.insert(at, text.substr(at, Pick(40)));
                break;
            }
        }
        return text;
    }

    static std::string Utf16(const std::string& utf8)
    {
        // The byte order mark for low byte first, the order the loop keeps: the euro sign, 0x20AC,
        // becomes AC 20.
        std::string out = "\xFF\xFE";
        // FromUTF8 gives an empty string for bytes that are not valid UTF-8, such as the lone 0xFC
        // piece, and the file is then the mark alone.
        for (wxUniChar c : wxString::FromUTF8(utf8.c_str(), utf8.size())) {
            out += static_cast<char>(c.GetValue() & 0xFF);
            out += static_cast<char>((c.GetValue() >> 8) & 0xFF);
        }
        return out;
    }

    std::mt19937 m_random;
    std::string m_root;
};
