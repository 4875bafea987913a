#include "request/soap_data.h"

#include <wx/filefn.h>
#include <wx/filename.h>

wxString dkSOAPData::ResolveDataPath(const wxString& name)
{
    const wxChar sep = wxFileName::GetPathSeparators()[0];
    if (name.Find(sep, true) == wxNOT_FOUND) {
        if (name.empty())
            return name;
        // A bare name in the working directory stays relative, so the working
        // directory decides where it is opened.
        if (m_DataDir.IsSameAs(wxGetCwd(), false))
            return name;
        return wxFileName(m_DataDir, name).GetFullPath();
    }
    const wxFileName file(name);
    m_DataDir = file.GetPath(wxPATH_GET_VOLUME);
    return wxFileName(m_DataDir, file.GetFullName()).GetFullPath();
}
