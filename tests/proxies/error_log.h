/*
 * Installs itself as the active log target for its lifetime, then gives back the earlier target
 * and enabled state, so nested captures must end in reverse order.
 */
#pragma once

#include <wx/log.h>

#include <string>

// Keeps the errors logged while it lives, also under a wxLogNull.
class ErrorLog : public wxLog
{
public:
    ErrorLog() : m_wasEnabled(wxLog::EnableLogging(true)), m_previous(wxLog::SetActiveTarget(this)) {}
    ~ErrorLog() override
    {
        wxLog::SetActiveTarget(m_previous);
        wxLog::EnableLogging(m_wasEnabled);
    }
    std::string m_text;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // Graver levels have lower numbers, so fatal errors are kept too.
        if (level <= wxLOG_Error)
            m_text += msg.utf8_string() + "\n";
    }

private:
    bool m_wasEnabled;
    wxLog* m_previous;
};
