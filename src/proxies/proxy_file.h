#pragma once

#include "proxies/proxy.h"

#include <wx/xml/xml.h>

#include <memory>
#include <string>

// The proxy list file: reads and writes the XML list and owns the staging list.
class dkXFile : public wxXmlDocument
{
public:
    enum class LoadResult { Missing, Unreadable, Loaded };

    dkXFile();
    ~dkXFile() override;

    dkProxyList* GetProxyList() { return m_ProxyList.get(); }

    // Number of entries taken into the staging list; 0 when the file is missing,
    // cannot be parsed or holds no usable entry. LastLoadResult() tells which.
    int LoadProxies(const wxString& path);
    LoadResult LastLoadResult() const { return m_LastLoad; }
    // Number of proxies written, or -1 when the file could not be written (the file
    // on disk is then left as it was). The staging list is emptied either way.
    int SaveProxies(const wxString& path);
    // Keeps the full path and returns the file's name with extension.
    wxString SetPath(const wxString& path);
    const wxString& GetFullPath() const { return m_FullPath; }
    const wxString& GetFullName() const { return m_FullName; }

    // Text-in / text-out cores of the two operations above. ParseProxies returns the
    // number of entries taken; LastLoadResult() tells whether the bytes were a
    // well-formed document (Loaded) or not (Unreadable). SerialiseProxies turns the
    // staging list into the file's bytes and empties the list; it returns false only
    // when the document cannot be written in any encoding.
    int ParseProxies(const std::string& bytes);
    bool SerialiseProxies(std::string* bytes, int* count = nullptr);

private:
    wxString m_FullPath;
    wxString m_FullName;
    std::unique_ptr<dkProxyList> m_ProxyList;
    LoadResult m_LastLoad = LoadResult::Missing;
};
