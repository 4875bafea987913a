#pragma once

#include "proxies/proxy.h"

#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>

// List files larger than this are not read: the largest real lists (100,000 proxies)
// take about 17 MB.
inline constexpr size_t LIST_FILE_LIMIT = 64u * 1024u * 1024u;
// A list nests three levels deep (ProxyList, Proxy, IpNr). A file nested much deeper
// is refused: no list needs it, and other XML tools (the toolkit's own document tree
// among them) overflow the stack on a file some 200,000 levels deep.
inline constexpr int LIST_DEPTH_LIMIT = 1000;

// The proxy list file: reads and writes the XML list and owns the staging list.
// Between a read and a write it keeps only the staging list and what the file's
// declaration said, which the next write carries over.
class dkXFile
{
public:
    enum class LoadResult { Missing, Unreadable, Loaded };

    dkXFile();
    ~dkXFile();
    dkXFile(const dkXFile&) = delete;
    dkXFile& operator=(const dkXFile&) = delete;

    dkProxyList* GetProxyList() { return m_ProxyList.get(); }

    // Number of entries taken into the staging list; 0 when the file is missing,
    // cannot be read or parsed, is too large or too deeply nested, or holds no usable
    // entry. LastLoadResult() tells which; the reason for Unreadable is logged.
    int LoadProxies(const wxString& path);
    LoadResult LastLoadResult() const { return m_LastLoad; }
    // Number of proxies written, or -1 when the file could not be written (the file
    // on disk is then left as it was). The staging list is emptied either way. A list
    // with a password in it (see dkColumnsMayHoldPassword) is written readable by its
    // owner only.
    int SaveProxies(const wxString& path);
    // Whether a record of the staging list may hold a password.
    bool ListHoldsPassword();
    // Keeps the full path and returns the file's name with extension.
    wxString SetPath(const wxString& path);
    const wxString& GetFullPath() const { return m_FullPath; }
    const wxString& GetFullName() const { return m_FullName; }
    // The version and encoding the next write declares.
    const wxString& GetVersion() const { return m_Version; }
    const wxString& GetFileEncoding() const { return m_Encoding; }

    // Text-in / text-out cores of the two operations above. ParseProxies returns the
    // number of entries taken; LastLoadResult() tells whether the bytes were a
    // well-formed document (Loaded) or not (Unreadable); only when they were does it
    // replace the staging list and take over the declaration's version and encoding.
    // SerialiseProxies turns the staging list into the file's bytes and empties the
    // list. The file is written record by record, with no document in memory, laid
    // out as the toolkit's XML writer lays it out. The bytes are read back before they
    // are returned, by the same reader; when they do not give the same list in the
    // declared encoding (one the values no longer fit, or one that does not read back
    // as written, as UTF-16), they are made in UTF-8 with a matching declaration,
    // which later writes keep. It returns false only when even that fails.
    int ParseProxies(const std::string& bytes);
    bool SerialiseProxies(std::string* bytes, int* count = nullptr);

private:
    wxString m_FullPath;
    wxString m_FullName;
    std::unique_ptr<dkProxyList> m_ProxyList;
    LoadResult m_LastLoad = LoadResult::Missing;
    // What the next write declares: the last read file's version and encoding.
    wxString m_Version;
    wxString m_Encoding;
};
