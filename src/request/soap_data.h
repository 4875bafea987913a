#pragma once

#include <wx/string.h>

// What the main panel and the settings command need of the SOAP page.
class dkSOAPData
{
public:
    virtual wxString GetDataFileName() = 0;
    virtual wxString GetDataDir() = 0;
    virtual wxString GetSoapAction() = 0;
    virtual void SetDataFileName(const wxString& name) = 0;
    virtual void SetSoapAction(const wxString& action) = 0;

    // The path under which the named data file is opened; a name with a folder part
    // makes that folder the data directory.
    wxString ResolveDataPath(const wxString& name);

    wxString m_DataDir;

protected:
    ~dkSOAPData() = default;
};
