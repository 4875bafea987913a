#pragma once

#include "exchange/connection.h"

#include <string>
#include <vector>

// Records everything a connection tells its observer, in the order told.
class dkRecordingObserver : public dkTransData
{
public:
    void OnRequestSent(const char* text) override { m_sent.push_back(text); }
    void OnResponseReceived(const char* text) override { m_received.push_back(text); }
    void DataText(wxString&, bool) override {}
    void OnTunnel(const std::string& request, const std::string& answer) override
    {
        m_tunnelRequests.push_back(request);
        m_tunnelAnswers.push_back(answer);
    }
    void OnTlsSummary(const std::vector<std::string>& lines) override { m_tls.push_back(lines); }
    void OnSocks(const std::string& summary) override { m_socks.push_back(summary); }

    // Every TLS summary line, each ended by LF.
    std::string TlsText() const
    {
        std::string text;
        for (const auto& lines : m_tls)
            for (const std::string& line : lines)
                text += line + "\n";
        return text;
    }

    std::vector<std::string> m_sent;
    std::vector<std::string> m_received;
    std::vector<std::string> m_tunnelRequests;
    std::vector<std::string> m_tunnelAnswers;
    std::vector<std::vector<std::string>> m_tls;
    std::vector<std::string> m_socks;
};
