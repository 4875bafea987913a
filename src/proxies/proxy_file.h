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

    // Text-in / text-out cores of the two operations above.
    int ParseProxies(const std::string& bytes);
    std::string SerialiseProxies();

private:
    wxString m_FullPath;
    wxString m_FullName;
    std::unique_ptr<dkProxyList> m_ProxyList;
    LoadResult m_LastLoad = LoadResult::Missing;
};
