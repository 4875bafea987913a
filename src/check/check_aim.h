#pragma once

#include <string>

// What a check will write to every proxy, in words for the Check page, from the mode
// and the Host and Request fields as bytes: the method and the target the proxy is
// asked for ("Will send: POST http://localhost/log/zqpost.pl", "Will send: GET ...").
// Bytes a field holds that would not show (control characters, invalid UTF-8) are
// made printable.
std::string dkCheckWillSendText(int mode, const std::string& host, const std::string& path,
                                const std::string& method = "POST");

// Whether the Host field names this machine: "localhost" or a name under it,
// 127.0.0.0/8, ::1 (also as ::ffff:127.x), with or without a port or "https://".
bool dkHostIsThisMachine(const std::string& host);

// The warning the Check page shows for a Host that is this machine, "" for any other
// Host and in SOAP mode (where the rows are the servers and the Host is only a header).
std::string dkCheckHostWarningText(int mode, const std::string& host);
