#pragma once

#include <wx/object.h>
#include <wx/string.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One proxy row's five texts, in column order: IP number, port, name, time-out, keep-alive.
using dkProxyTexts = std::array<wxString, 5>;
enum dkProxyColumn { COL_IPNR = 0, COL_PORT, COL_NAME, COL_TIMEOUT, COL_KEEPALIVE };

// One proxy entry: where it is, what the user calls it, and its two times.
class dkProxy : public wxObject
{
public:
    dkProxy() = default;
    // Note the order: the name comes before the address. Keep-alive starts at 300.
    dkProxy(const wxString& name, const wxString& ipNr, const wxString& port, uint16_t timeout);
    dkProxy(const dkProxy&) = default;
    dkProxy& operator=(const dkProxy&) = default;

    // IP number, port and name trimmed of ASCII white space; time-out and keep-alive in decimal.
    dkProxyTexts GetTexts() const;

    wxString m_Name;
    wxString m_IpNr;
    wxString m_Port;
    uint16_t m_PortNr = 0; // 0 where m_Port names no port in 1..65535
    uint16_t m_Timeout = 0;
    uint16_t m_KeepAlive = 0;
    bool m_Valid = false; // the record has a port
};

// Staging list between the list view and the proxy list file: filled, walked once
// and cleared within one command, so it is empty between commands.
class dkProxyList
{
public:
    // Stores a copy; returns the copy's m_Valid (invalid records are stored too).
    bool Add(const dkProxy* proxy);
    // Deletes the records, last first; returns how many there were. The cursor stays.
    int Clear();
    // fresh = true starts over at the first record; null past the end.
    dkProxy* GetNext(bool fresh);
    size_t Count() const { return m_Items.size(); }

private:
    std::vector<std::unique_ptr<dkProxy>> m_Items;
    int m_Cursor = 0;
};

// A port text as every window, file and message of the program shows it: as it
// stands when, without the white space around it, it is empty or ASCII digits;
// otherwise "?". A list may hold anything in its port cell, a password among it
// ("18001:user:secret"), and only the user's own list file keeps that text.
wxString dkShownPort(const wxString& port);

// White space as the proxy texts know it: space, tab, LF, VT, FF, CR.
wxString dkTrimBoth(const wxString& text);
wxString dkTrimRight(const wxString& text);
wxString dkTrimLeft(const wxString& text);

// The proxy dialog's fields as a row: the IP field may carry ":port", which then
// replaces the port field. An IP field the proxy address parser reads keeps its
// scheme, credentials and host as typed and loses only a port written at its end
// ("socks5://u:p@10.0.0.1:1080", "[::1]:3128"); an IPv6 literal without brackets is
// a host, never split at a colon. Other texts are split at their first ':'. why,
// when given, is "" or why the dialog must not take the IP field: the parser's reason
// for a text that has a scheme, '@' or '[' and still is no proxy address
// ("https://..." among them). See dkDiaNeu::GetFieldTexts.
dkProxyTexts dkSplitFieldTexts(const wxString& ipField, const wxString& portField, const wxString& nameField,
                               const wxString& timeoutField, const wxString& keepAliveField,
                               std::string* why = nullptr);
