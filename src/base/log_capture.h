#pragma once

#include <wx/log.h>
#include <wx/string.h>

// Collects what the toolkit and the file helpers log while it lives, so that a window
// can put the reason into its own message instead of a second dialog.
class dkLogCapture : public wxLog
{
public:
    dkLogCapture();
    ~dkLogCapture() override;
    dkLogCapture(const dkLogCapture&) = delete;
    dkLogCapture& operator=(const dkLogCapture&) = delete;

    // The errors and warnings logged, one a line, without a final full stop.
    wxString Text() const;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* m_previous;
    wxString m_text;
};

// "<what> could not be written to "<shownName>"." and the reason, if any, in a
// paragraph of its own: the message for a file the user asked to write.
wxString dkWriteFailureText(const wxString& what, const wxString& shownName, const wxString& reason);
