#pragma once

// Distinctive passwords for the lists of tests that search what the program shows
// and writes for them. A message that quoted part of a line ("ss!w0rd" of
// "P@ss!w0rd") gives a password away as surely as one that quoted all of it, so
// every piece of PIECE bytes is looked for. Findings name a password by its index,
// never by its text.

#include <algorithm>
#include <string>
#include <vector>

inline const size_t PASSWORD_PIECE = 5;

// Which of passwords (by index) have a piece of PASSWORD_PIECE bytes in text:
// "" when none, else "password 0, password 3".
inline std::string dkPasswordsIn(const std::string& text, const std::vector<std::string>& passwords)
{
    std::string found;
    for (size_t i = 0; i < passwords.size(); ++i) {
        const std::string& password = passwords[i];
        const size_t piece = std::min(PASSWORD_PIECE, password.size());
        for (size_t at = 0; at + piece <= password.size(); ++at)
            if (text.find(password.substr(at, piece)) != std::string::npos) {
                found += (found.empty() ? "password " : ", password ") + std::to_string(i);
                break;
            }
    }
    return found;
}
