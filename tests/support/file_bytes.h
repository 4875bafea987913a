#pragma once

#include <wx/string.h>

#include <fstream>
#include <sstream>
#include <string>

// Reads and writes test files with the standard library, independently of the
// program's own file code that the tests check.
namespace dkTestFiles {

inline std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline std::string Read(const wxString& path)
{
    return Read(path.utf8_string());
}

inline void Write(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

inline void Write(const wxString& path, const std::string& bytes)
{
    Write(path.utf8_string(), bytes);
}

} // namespace dkTestFiles
