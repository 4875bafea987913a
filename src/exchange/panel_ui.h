#pragma once

#include "check/check_engine.h"
#include "exchange/connection.h"
#include "net/lookup_task.h"

#include <wx/panel.h>
#include <wx/timer.h>

#include <functional>

#include <memory>

class wxBookCtrlEvent;
class wxNotebook;
class dkListCtrl;
class dkSOAPData;
class dkSettings;
class dkProxyList;
class dkAuWin;
class dkSoaWin;
class dkWaitWin;
class dkCheckWin;
class dkExchangeFilter;
class dkProxy;

enum {
    ID_PROCON = 186,
    ID_CONNECTION = 187,
    ID_NAME = 188,
    ID_SEND = 189,
    ID_HOST = 190,
    ID_REQUEST = 191,
    ID_DATA = 192,
    ID_HTTP_METHOD = 193,
    ID_TRANSFER_PAGE = 1200,
    ID_SOAP_PAGE = 1300,
};

// The frame's client area: connection row, request row and the notebook with the
// List, Transfer, Data, SOAP and Check pages. Runs the connect and send flows.
class dkPanel : public wxPanel, public dkTransData
{
public:
    explicit dkPanel(wxWindow* parent);
    ~dkPanel() override;

    void OnRequestSent(const char* text) override;
    void OnResponseReceived(const char* text) override;
    void DataText(wxString& text, bool put) override;
    void OnTunnel(const std::string& request, const std::string& answer) override;
    void OnTlsSummary(const std::vector<std::string>& lines) override;
    void OnSocks(const std::string& summary) override;

    // Starts the connect to the connection field's proxy; then runs on the window's
    // thread with whether it opened, once it has ended. deadlineMs: the deadline of
    // the action it goes on from (0: its own time-out from now).
    void DoConnect(std::function<void(bool)> then, long long deadlineMs = 0);
    // Starts a Send of the request the fields give; its end shows like a click's.
    void DoSend();
    // The Transfer page's "Send as written": these bytes as the whole request, through
    // whatever the Host field and the proxy say (TLS, a tunnel, SOCKS), started and
    // ended as Send is. Refused with a message while not connected, for no bytes and
    // for a Host field that cannot be used.
    void SendAsWritten(const std::string& bytes);
    // Why the request the fields and boxes give cannot be sent, in a sentence for a
    // message box: the Host field, the method, a header line; "" when it can.
    wxString RequestProblem();
    // The method box's text as bytes, without blanks at its ends.
    std::string HttpMethod();
    // The reply bytes of the last Send that ended.
    int LastSendBytes() const { return m_lastSendBytes; }
    // The request "Send" would write now: the mode, the Host and Request fields, the
    // Data page without its CRs, the SOAP action, the method, the header lines and the
    // line ends, as bytes (choices that cannot be sent as they are: RequestProblem).
    dkCheckRequest CurrentRequest();
    // What the request is aimed at, without reading the Data page: the mode and the
    // Host and Request fields as bytes.
    void RequestAim(int* mode, std::string* host, std::string* path);
    // The Check page says what a check would send: it follows the mode.
    void SetMode(int mode) override;
    void TransferSettings(bool load);

    // How an https:// Send or check speaks TLS. Verification is on unless turned off;
    // the extra CA file starts as RELAYPROBER_CA_FILE; TLS 1.2 and newer unless TLS 1.0
    // and 1.1 are allowed. None of these goes into a settings file.
    const dkTlsOptions& GetTlsOptions() const { return m_tlsOptions; }
    void SetVerifyCertificates(bool verify);
    void SetAllowLegacyTls(bool allow);
    // Trusts one more CA file (bytes of its path); returns why it cannot be used, "" when it can.
    // The file is kept either way and read again at every Send.
    std::string TrustCaFile(const std::string& path);
    void ForgetCaFile();

    // Looks up the name an address resolves back to (nameOfAddress) or the address of
    // a name, within timeoutSeconds, behind the wait window as a connect waits; then
    // runs on the window's thread with what was found ("" for nothing), unless the
    // user stopped it or the window is closing.
    void LookUpForList(bool nameOfAddress, const wxString& text, uint16_t port, uint16_t timeoutSeconds,
                       std::function<void(const wxString&)> then);

    void NewProxy();
    bool UndoProxy();
    int CopyProxies(dkProxyList* list);
    int ShowProxies(dkProxyList* list);

    // While a connect, a lookup or a Send waits for the network the window goes on
    // with its events but takes no commands; after a moment a small window shows what it waits for, with a
    // "Stop" button. A close asked for meanwhile stops the wait and is carried out
    // as soon as it has ended.
    bool IsExchanging() const { return m_exchanging; }
    void CloseAfterExchange();
    void StopExchange();
    // The window in front while a wait lasts; null when there is none.
    dkWaitWin* GetWaitWindow() { return m_waitWindow; }

    dkConnection* GetConnection() { return m_connection.get(); }
    dkLookupTask* GetLookups() { return m_lookups.get(); }
    dkListCtrl* GetList() { return m_list; }
    dkSettings* GetSettings() { return m_settings.get(); }
    wxNotebook* GetNotebook() { return m_notebook; }
    dkAuWin* GetTransferPage();
    dkSoaWin* GetSoapPage();
    dkCheckWin* GetCheckPage();

    // While a check puts its results on the List page's rows by number, whatever
    // could move those rows or change the request waits: this says so to the user
    // and returns true. False when no check runs.
    bool RefusedDuringCheck();
    // Ends a running check; its results so far stay.
    void StopCheck();
    bool IsConnected() const { return m_connected; }
    uint16_t GetTimeout() const { return m_timeout; }
    uint16_t GetKeepAlive() const { return m_keepAlive; }

private:
    void OnProCon(wxCommandEvent& event);
    void OnAimChanged(wxCommandEvent& event);
    void OnSend(wxCommandEvent& event);
    void OnCommitProxy(wxCommandEvent& event);
    void OnPageChanging(wxBookCtrlEvent& event);
    void OnPageChanged(wxBookCtrlEvent& event);
    void Inform(const wxString& message);
    void BeginExchange(uint16_t timeoutSeconds);
    void EndExchange();
    dkConnection::Done OnActionEnd(void (dkPanel::*then)());
    void ConnectEnded();
    void ConnectMessage(bool ok);
    void SendEnded();
    void CommitNameKnown();
    void ListLookupEnded();
    void WhileWaiting();
    bool CloseIfAsked();
    void ClearStaleTransferTexts();
    void LayOutDataOnlyWhenShown();
    bool ReadRequestChoices(dkRequestChoices* choices, std::string* why);
    wxString FieldValue(int id);
    void SetFieldValue(int id, const wxString& value);

    wxNotebook* m_notebook = nullptr;
    std::unique_ptr<dkConnection> m_connection;
    // Commit's check of a row's host and the proxy dialog's fill-in.
    std::unique_ptr<dkLookupTask> m_lookups;
    dkListCtrl* m_list = nullptr;
    dkSOAPData* m_soapData = nullptr;
    std::unique_ptr<dkSettings> m_settings;
    uint16_t m_timeout;
    uint16_t m_keepAlive;
    bool m_connected = false;
    bool m_exchanging = false;
    bool m_closeAfterExchange = false;
    // Since when the current exchange waits (steady clock, milliseconds).
    long long m_exchangeStartMs = 0;
    dkWaitWin* m_waitWindow = nullptr;
    std::unique_ptr<dkExchangeFilter> m_filter;
    wxTimer m_waitTimer;
    std::function<void(bool)> m_afterConnect;
    std::function<void(const wxString&)> m_afterLookup;
    std::unique_ptr<dkProxy> m_commitProxy;
    int m_lastSendBytes = 0;
    // The time-out of the action under way, as the wait window shows it.
    uint16_t m_exchangeTimeout = 0;
    dkCheckWin* m_checkPage = nullptr;
    // The Transfer page's boxes still show the previous Send. They are emptied as
    // soon as the window can show anything (the first moment of a wait) or when the
    // Send ends, unless the new texts have replaced them by then.
    bool m_staleSendText = false;
    bool m_staleResponseText = false;
    bool m_staleTunnelText = false;
    // What the Tunnel and TLS box shows of the Send under way, as bytes.
    std::string m_tunnelText;
    dkTlsOptions m_tlsOptions;

    wxDECLARE_EVENT_TABLE();
};
