#include "base/log_capture.h"

dkLogCapture::dkLogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}

dkLogCapture::~dkLogCapture()
{
    wxLog::SetActiveTarget(m_previous);
}

wxString dkLogCapture::Text() const
{
    wxString text = m_text;
    while (!text.empty() && (text.Last() == '.' || text.Last() == '\n'))
        text.RemoveLast();
    return text;
}

void dkLogCapture::DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&)
{
    if (level > wxLOG_Warning)
        return;
    if (!m_text.empty())
        m_text += '\n';
    m_text += msg;
}

wxString dkWriteFailureText(const wxString& what, const wxString& shownName, const wxString& reason)
{
    wxString text = wxString::Format("%s could not be written to \"%s\".", what, shownName);
    if (!reason.empty())
        text += "\n\n" + reason + ".";
    return text;
}
