#pragma once

#include "check/check_engine.h"
#include "proxies/proxy.h"

#include <wx/string.h>

#include <string>
#include <vector>

// What a check is given for a proxy of the list: the address its two columns name
// (dkParseProxyColumns: host without brackets, port, kind, whether a scheme was
// written, credentials) and its two times. A row that names no proxy gets port 0
// and the parser's reason as problem, which the check reports as its first line.
dkCheckTarget dkCheckTargetFromProxy(const dkProxy& proxy);

// What a check is given for a parsed proxy address: its host, port, kind and
// credentials, and the two times (a time-out of MAX_UNSET_TIMEOUT_SECONDS or less is
// the default one, as for a row). A kind other than HTTP counts as written, so kind
// detection leaves it alone; "http://" cannot be told from no scheme here.
dkCheckTarget dkCheckTargetFromAddress(const dkProxyAddress& address, uint16_t timeoutSeconds, uint16_t keepAlive);

// A proxy of a text list as a row of the list: the IP-number text carries the scheme
// and the credentials in clear ("socks5://user:pw@10.0.0.1", an IPv6 host in
// brackets), the port its own column; no name, the default time-out and keep-alive.
dkProxy dkProxyFromAddress(const dkProxyAddress& address);

// The IP-number a result shows for its proxy (bytes): the trimmed IP-number text as
// typed, with a password in it shown as "***" as the List page shows it, also in a
// row that does not parse.
std::string dkCheckShownAddress(const dkProxy& proxy);

// The kind a result's proxy was spoken to: "http", "socks5", ...; "socks5 (detected)"
// when kind detection found it.
std::string dkCheckKindText(const dkCheckResult& result);

// What the check knows of how a result reached the Host, for the Transfer page's
// tunnel box: through a SOCKS proxy, its kind, the Host asked for and whether the
// handshake was established (or the failure and its first line); through an HTTP
// proxy to an https:// Host, the CONNECT written. Then, for an https:// Host, the TLS
// version agreed or why there was none. Never a password. "" for a plain HTTP proxy
// and a plain Host.
std::string dkCheckTunnelText(const dkCheckRequest& request, const dkCheckResult& result);

// Milliseconds with one decimal ("12.3") from microseconds; "" for -1 (not reached).
std::string dkCheckMillisText(int64_t micros);

// The results as CSV (RFC 4180: CR LF line ends, fields quoted where needed, UTF-8),
// one header row, then one row per result in the order given. Each result's index
// names its proxy in proxies.
std::string dkCheckResultsCsv(const std::vector<dkProxy>& proxies, const std::vector<dkCheckResult>& results);

// The answering proxies (verdict answered), in list order. A proxy whose kind was
// detected gets that kind's scheme in front of its IP-number text
// ("socks5://10.0.0.1"), so that the list says how to speak to it; one found to be
// HTTP stays as it was.
std::vector<dkProxy> dkAnsweringProxies(const std::vector<dkProxy>& proxies,
                                        const std::vector<dkCheckResult>& results);

// The two kinds of proxy list file: the program's XML list and a text list, one
// "[scheme://][user:password@]host:port" a line.
enum class dkListFormat { Xml, Text };

// A name ending in ".txt" (in any case) asks for a text list; every other an XML list.
dkListFormat dkListFormatOfName(const wxString& name);

// What a list file's bytes hold: an XML list when the first byte that is not a UTF-8
// byte order mark, a blank, a tab, CR or LF is '<' (no line of a text list can begin
// so: an address never does, a comment begins with '#'); a text list otherwise, the
// empty file included.
dkListFormat dkListFormatOfBytes(const std::string& bytes);

// The bytes of a list file holding these proxies; in a text list one line a proxy
// whose row parses (dkParseProxyColumns), credentials in clear. *credentials says
// whether a proxy holds a user name or password. False when the XML list cannot be
// made.
bool dkProxyListBytes(const std::vector<dkProxy>& proxies, dkListFormat format, std::string* bytes,
                      bool* credentials);

// Writes the proxies to path as the name asks (dkListFormatOfName), readable by its
// owner only when it holds credentials (see dkWriteFileAtomically). False, reported
// through the toolkit's log, when it cannot be written.
bool dkWriteProxyList(const wxString& path, const std::vector<dkProxy>& proxies);
