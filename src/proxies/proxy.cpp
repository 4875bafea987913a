#include "proxies/proxy.h"

#include "base/byte_text.h"
#include "base/defaults.h"
#include "base/number_text.h"
#include "wire/proxy_address.h"

namespace {

// The test does not depend on the locale, and wider blanks such as a no-break space stay in the
// text.
bool IsProxySpace(wxUniChar c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// m_Valid is worked out from m_PortNr, so m_PortNr must stay declared before it in the class:
// members are initialised in the order of their declaration.
dkProxy::dkProxy(const wxString& name, const wxString& ipNr, const wxString& port, uint16_t timeout)
    : m_Name(name),
      m_IpNr(ipNr),
      m_Port(port),
      m_PortNr(dkTextToPort(port)),
      m_Timeout(timeout),
      m_KeepAlive(DEFAULT_KEEP_ALIVE_MS),
      m_Valid(m_PortNr != 0)
{
}

dkProxyTexts dkProxy::GetTexts() const
{
    return {dkTrimBoth(m_IpNr), dkTrimBoth(m_Port), dkTrimBoth(m_Name), wxString::Format("%d", m_Timeout),
            wxString::Format("%d", m_KeepAlive)};
}

bool dkProxyList::Add(const dkProxy* proxy)
{
    // proxy must not be null. Records sit behind unique_ptr, so a pointer from GetNext survives
    // later calls of Add and dies with Clear.
    m_Items.push_back(std::make_unique<dkProxy>(*proxy));
    return m_Items.back()->m_Valid;
}

int dkProxyList::Clear()
{
    const int removed = static_cast<int>(m_Items.size());
    while (!m_Items.empty())
        m_Items.pop_back();
    // The list is empty between commands; it keeps no room for the next one.
    m_Items.shrink_to_fit();
    return removed;
}

// The cursor moves only when a record is returned. With two records, GetNext(true) gives the
// first, GetNext(false) the second, and the next call null.
dkProxy* dkProxyList::GetNext(bool fresh)
{
    if (fresh)
        m_Cursor = 0;
    if (m_Cursor < 0 || static_cast<size_t>(m_Cursor) >= m_Items.size())
        return nullptr;
    return m_Items[m_Cursor++].get();
}

wxString dkTrimRight(const wxString& text)
{
    auto end = text.end();
    while (end != text.begin()) {
        auto last = end;
        --last;
        // end moves back only once the character before it is known to be white space; a text of
        // nothing else ends up empty.
        if (!IsProxySpace(*last))
            break;
        end = last;
    }
    return wxString(text.begin(), end);
}

wxString dkTrimLeft(const wxString& text)
{
    auto begin = text.begin();
    while (begin != text.end() && IsProxySpace(*begin))
        ++begin;
    return wxString(begin, text.end());
}

wxString dkShownPort(const wxString& port)
{
    const wxString digits = dkTrimBoth(port);
    for (const wxUniChar c : digits)
        if (c < '0' || c > '9')
            return "?";
    return port;
}

wxString dkTrimBoth(const wxString& text)
{
    return dkTrimLeft(dkTrimRight(text));
}

dkProxyTexts dkSplitFieldTexts(const wxString& ipField, const wxString& portField, const wxString& nameField,
                               const wxString& timeoutField, const wxString& keepAliveField, std::string* why)
{
    dkProxyTexts row;
    const wxString ip = dkTrimBoth(ipField);
    const wxString port = dkTrimBoth(portField);
    const std::string bytes = dkTextToBytes(ip);
    dkProxyAddress address;
    dkAddressSpans spans;
    std::string reason;
    if (why)
        why->clear();
    const size_t colon = ip.find(':');
    if (colon == wxString::npos) {
        row[COL_IPNR] = ip;
        row[COL_PORT] = port;
    } else if (dkParseProxyAddress(bytes, &address, &reason, nullptr, &spans)) {
        // A port at the end is taken off; one inside "host:port:user:password" cannot
        // be, and the row then carries the text whole with the port beside it.
        const bool portAtEnd = !spans.colonForm && spans.portEnd == bytes.size();
        row[COL_IPNR] = portAtEnd ? dkBytesToText(bytes.substr(0, spans.portBegin - 1)) : ip;
        row[COL_PORT] = portAtEnd ? dkBytesToText(bytes.substr(spans.portBegin)) : wxString::Format("%u", address.port);
    } else if (dkParseProxyColumns(bytes, port.empty() ? "1" : dkTextToBytes(port), &address, nullptr)) {
        // No port in the text: a bare IPv6 literal, or a scheme or user before the host.
        row[COL_IPNR] = ip;
        row[COL_PORT] = port;
    } else if (bytes.find("://") != std::string::npos || bytes.find_first_of("@[") != std::string::npos) {
        if (why)
            *why = reason;
        row[COL_IPNR] = ip;
        row[COL_PORT] = port;
    } else {
        // "host:port" typed into the address field wins over the port field.
        row[COL_IPNR] = dkTrimRight(ip.substr(0, colon));
        row[COL_PORT] = dkTrimLeft(ip.substr(colon + 1));
    }
    row[COL_NAME] = dkTrimBoth(nameField);
    row[COL_TIMEOUT] = dkTrimBoth(timeoutField);
    row[COL_KEEPALIVE] = dkTrimBoth(keepAliveField);
    return row;
}
