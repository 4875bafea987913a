#pragma once

#include <wx/string.h>

#include <string>
#include <vector>

class dkPanel;

// One request setup (mode, connection, Host, request path, SOAP action, data file,
// and the request's method, header lines and line ends) and the settings file that
// holds it: six lines, then one line for each choice that is not the default, so a
// POST without header lines and with LF line ends gives the six lines alone.
class dkSettings
{
public:
    explicit dkSettings(dkPanel* owner) : m_Owner(owner) {}

    // Ask for a file name, then write / read the file. Load returns whether any line
    // had four or more characters before its first colon.
    void Save();
    bool Load();

    // The file's bytes for the record, written into chosenDir (decides the data-file line).
    std::string FormatText(const wxString& chosenDir) const;
    // Takes the values of the lines in text; returns whether any line matched.
    bool ParseText(const std::string& text);
    // File shells around the two above. SaveTo returns false when the file could not
    // be written (the old one is then untouched); a connection field that may hold a
    // password makes the file readable by its owner only; LoadFrom makes the settings file's
    // folder m_DataFileDir before reading and returns what ParseText returns, false
    // for a file that cannot be read.
    bool SaveTo(const wxString& path) const;
    bool LoadFrom(const wxString& path);

    dkPanel* m_Owner;
    int m_SoapMode = 0;
    wxString m_Connection;
    wxString m_Host;
    wxString m_Request;
    wxString m_SoapAction;
    wxString m_DataFile;
    wxString m_DataFileDir;
    // "HTTP-method:", one "Header-line:" per line in order, "Line-ends:CRLF". A file
    // without such a line means the default: every file read starts from POST, no
    // header lines and LF, unlike the six lines above, which keep their values.
    wxString m_HttpMethod = "POST";
    std::vector<wxString> m_HeaderLines;
    bool m_CrLf = false;
};
