#include "check/check_command.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/defaults.h"
#include "base/log_capture.h"
#include "base/number_text.h"
#include "base/safe_file.h"
#include "base/version.h"
#include "check/check_aim.h"
#include "check/check_engine.h"
#include "check/check_json.h"
#include "check/check_report.h"
#include "check/check_results.h"
#include "check/command_options.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "request/settings.h"
#include "request/soap_data.h"
#include "wire/request_text.h"

#include <wx/cmdline.h>
#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One option of the command line: how it is written, what its value names (shown in
// --help as FILE, URL, SECONDS, ...), whether that is a file and whether it may be
// given more than once.
struct Option
{
    wxCmdLineEntryType kind;
    const char* shortName;
    const char* longName;
    const char* value; // nullptr for a switch
    dkOptionFile file;
    bool repeatable;
    const char* help;
};

const Option OPTIONS[] = {
    {wxCMD_LINE_SWITCH, "h", "help", nullptr, dkOptionFile::No, false, "show this help and exit"},
    {wxCMD_LINE_OPTION, nullptr, "check", "FILE", dkOptionFile::ReadOrInput, false,
     "check every proxy of this list, without a window: an XML proxy list file or a text list (see below); - "
     "reads the list from standard input"},
    {wxCMD_LINE_OPTION, nullptr, "proxy", "ADDRESS", dkOptionFile::No, true,
     "check this proxy too, written as a text list's line is (host:port, socks5://user:password@host:port, ...); "
     "may be given more than once, with or without --check"},
    {wxCMD_LINE_OPTION, nullptr, "settings", "FILE", dkOptionFile::Read, false,
     "take the request from this settings file, its method, header lines and line ends too (default: the "
     "program's defaults)"},
    {wxCMD_LINE_OPTION, nullptr, "url", "URL", dkOptionFile::No, false,
     "the URL every proxy is asked for, http:// or https://, host, optional port, path and query: sets the Host "
     "and the request path together, so that the request names the URL as written (not with --host or "
     "--request)"},
    {wxCMD_LINE_OPTION, nullptr, "method", "NAME", dkOptionFile::No, false,
     "the HTTP method (default POST, which sends the data file's form body); GET, HEAD, OPTIONS and DELETE send "
     "no body, every other method sends it as POST does"},
    {wxCMD_LINE_OPTION, "H", "header", "TEXT", dkOptionFile::No, true,
     "a header line 'Name: value' of your own, which replaces the request's line of that name or is added; "
     "'Name:' alone removes it; may be given more than once"},
    {wxCMD_LINE_SWITCH, nullptr, "crlf", nullptr, dkOptionFile::No, false,
     "end the request line and the header lines in CR LF (default LF); the body is sent as it is"},
    {wxCMD_LINE_OPTION, nullptr, "request-file", "FILE", dkOptionFile::Read, false,
     "send this file's bytes as the whole request, exactly as they are (the Host still says where it goes); "
     "not with --method, -H, --crlf or --data"},
    {wxCMD_LINE_OPTION, nullptr, "host", "HOST", dkOptionFile::No, false,
     "the Host the request names, as the Host field takes it: HOST[:PORT], http://HOST[:PORT], or "
     "https://HOST[:PORT], which speaks HTTPS; no path (that is --request); over the settings file's (default: "
     "localhost)"},
    {wxCMD_LINE_OPTION, nullptr, "request", "TEXT", dkOptionFile::No, false,
     "the request path, as the Request field takes it: in Proxy mode without its leading '/', which is written "
     "before it, in SOAP mode with it; over the settings file's (default: log/zqpost.pl)"},
    {wxCMD_LINE_SWITCH, nullptr, "soap", nullptr, dkOptionFile::No, false,
     "send the SOAP request instead of the form-encoded proxy request"},
    {wxCMD_LINE_OPTION, nullptr, "data", "FILE", dkOptionFile::Read, false,
     "the request body from this data file, over the settings file's"},
    {wxCMD_LINE_OPTION, nullptr, "concurrency", "N", dkOptionFile::No, false,
     "how many proxies at once, 1 or more (default 512); as many as the open-file limit allows where that is "
     "fewer, which standard error then tells"},
    {wxCMD_LINE_OPTION, nullptr, "timeout", "SECONDS", dkOptionFile::No, false,
     "one time-out in seconds for every proxy, 0.001 to 65535 (default 10); row: each proxy's own, as the list "
     "gives it"},
    {wxCMD_LINE_OPTION, nullptr, "connect-timeout", "SECONDS", dkOptionFile::No, false,
     "how long the connect to each proxy may take, in seconds, 0.001 to 65535 (default 5, or the --timeout N "
     "below that): a proxy that has not answered the connect by then is given up at once; at most --timeout N"},
    {wxCMD_LINE_OPTION, nullptr, "rate", "N", dkOptionFile::No, false,
     "start at most N new connections a second, spread evenly, 1 or more (default: no limit), for a router "
     "whose table of connections fills up"},
    {wxCMD_LINE_OPTION, nullptr, "retries", "N", dkOptionFile::No, false,
     "check a proxy again, up to N more times, when its connect was not answered within the connect time-out "
     "or it was reset before replying (default 0); the last try's result stands, the Tries column counts them"},
    {wxCMD_LINE_OPTION, nullptr, "expect", "TEXT", dkOptionFile::No, false,
     "a reply must contain this text to count as answered"},
    {wxCMD_LINE_SWITCH, nullptr, "detect-kind", nullptr, dkOptionFile::No, false,
     "try each proxy written without a scheme as HTTP, then SOCKS5, then SOCKS4, and say which answered"},
    {wxCMD_LINE_OPTION, nullptr, "csv", "FILE", dkOptionFile::Write, false,
     "write every result to this CSV file (- for standard output)"},
    {wxCMD_LINE_OPTION, nullptr, "answering", "FILE", dkOptionFile::Write, false,
     "write the answering proxies to this file: a text list when its name ends in .txt, else an XML proxy list "
     "(- for standard output, as XML); detected kinds are written with their scheme, passwords in clear, and a "
     "file holding them is made readable by its owner only"},
    {wxCMD_LINE_OPTION, nullptr, "json", "FILE", dkOptionFile::Write, false,
     "write each result to this file as it comes, one JSON object a line (JSON Lines; - for standard output, "
     "which then holds them alone); never a password"},
    {wxCMD_LINE_SWITCH, nullptr, "insecure", nullptr, dkOptionFile::No, false,
     "with an https:// Host: go on with the TLS handshake whatever the server's certificate is"},
    {wxCMD_LINE_OPTION, nullptr, "cacert", "FILE", dkOptionFile::Read, false,
     "with an https:// Host: trust the CA certificates of this PEM file as well as the system's"},
    {wxCMD_LINE_SWITCH, nullptr, "tls-legacy", nullptr, dkOptionFile::No, false,
     "with an https:// Host: allow TLS 1.0 and 1.1 as well as 1.2 and newer (OpenSSL security level 0, for old "
     "servers); certificates are verified all the same unless --insecure"},
    {wxCMD_LINE_SWITCH, "q", "quiet", nullptr, dkOptionFile::No, false,
     "no summary line, no progress, no warning on the Host, and no note on a text list's lines left out, on "
     "the open-file limit or on how --request is written; errors are still told"},
    {wxCMD_LINE_SWITCH, nullptr, "version", nullptr, dkOptionFile::No, false,
     "show the program's version and exit"},
};

// OPTIONS as the toolkit's parser takes them.
std::vector<wxCmdLineEntryDesc> ParserEntries()
{
    std::vector<wxCmdLineEntryDesc> entries;
    for (const Option& o : OPTIONS)
        entries.push_back({o.kind, o.shortName, o.longName, o.help,
                           o.kind == wxCMD_LINE_OPTION ? wxCMD_LINE_VAL_STRING : wxCMD_LINE_VAL_NONE,
                           std::strcmp(o.longName, "help") == 0 ? wxCMD_LINE_OPTION_HELP : 0});
    entries.push_back({wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0});
    return entries;
}

// The spellings of OPTIONS, for the rules the toolkit's parser does not keep.
std::vector<dkOptionSpelling> OptionSpellings()
{
    std::vector<dkOptionSpelling> spellings;
    for (const Option& o : OPTIONS)
        spellings.push_back({o.longName, o.shortName ? o.shortName[0] : '\0', o.kind == wxCMD_LINE_OPTION, o.file,
                             o.repeatable});
    return spellings;
}

// Text broken into lines of at most width characters at blanks, each after indent.
std::string Wrapped(const std::string& text, size_t indent, size_t width)
{
    std::string lines;
    size_t column = indent;
    for (size_t start = 0; start < text.size();) {
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string word = text.substr(start, end - start);
        if (column > indent && column + 1 + word.size() > width) {
            lines += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (column > indent) {
            lines += ' ';
            ++column;
        }
        lines += word;
        column += word.size();
        start = end + 1;
    }
    return lines;
}

// What --help says first: how the program is started, then each option with what its
// value names.
std::string UsageText()
{
    const size_t indent = 24;
    const size_t width = 79;
    std::string text = "Usage: relayprober [--check FILE|-] [--proxy ADDRESS]... [OPTION]...\n"
                       "       relayprober --judge [ADDRESS:]PORT [--judge-https [ADDRESS:]PORT\n"
                       "                   --judge-cert FILE --judge-key FILE]   (a judge: see the manual page)\n"
                       "       relayprober --help | --version\n"
                       "       relayprober                  (no argument: the window)\n"
                       "\n";
    for (const Option& o : OPTIONS) {
        std::string spelling = std::string("  ") + (o.shortName ? std::string("-") + o.shortName + ", " : "    ") +
                               "--" + o.longName + (o.value ? std::string(" ") + o.value : "");
        if (spelling.size() + 1 > indent)
            spelling += "\n" + std::string(indent, ' ');
        else
            spelling.resize(indent, ' ');
        text += spelling + Wrapped(o.help, indent, width) + "\n";
    }
    return text;
}

// What --help says after the options.
const char* const HELP_END =
    "\n"
    "Checks every proxy of a proxy list with the request \"Send\" would write. Without any\n"
    "argument the program opens its window.\n"
    "\n"
    "The list of --check is an XML proxy list file (as File > Save writes) when its first character\n"
    "other than blanks and line ends is '<'; otherwise it is a text list: one proxy a line, written\n"
    "host:port, scheme://host:port (http, socks4, socks4a, socks5, socks5h), user:password@host:port\n"
    "or host:port:user:password, an IPv6 address in brackets ([::1]:3128); blank lines and lines\n"
    "beginning with # are skipped, and a line that is not a proxy or repeats one is left out and\n"
    "told on standard error (the first few with their line numbers and why). --check - reads it\n"
    "from standard input; --proxy ADDRESS adds one proxy, and a password given there can be read\n"
    "by other users in the process list, where a list on standard input cannot.\n"
    "\n"
    "An option that takes a value is given once, --proxy and -H excepted. Numbers are digits, with a\n"
    "point before a fraction (2.5): no sign, exponent, hex or blanks. A file name beginning with - is\n"
    "written ./-name (--csv -q names no file); - alone is standard output for --csv, --answering\n"
    "and --json, which must name different files. Every output is opened before the first\n"
    "connection: one that cannot be ends the program at once.\n"
    "\n"
    "Standard output gets each answering proxy as it is found, one a line: host:port, with its\n"
    "scheme in front when it is not plain HTTP (socks5://host:port, a detected kind too) and\n"
    "user:password@ when it has a user; an IPv6 host in brackets. So\n"
    "  relayprober --check list.txt --url http://www.example.org/index.html > working.txt\n"
    "leaves the proxies that fetched http://www.example.org/index.html in working.txt. When\n"
    "--csv -, --answering - or --json - sends a file to standard output, that file comes there\n"
    "alone. The summary line, the progress and a warning on a Host that is this machine go to\n"
    "standard error.\n"
    "\n"
    "Ctrl-C (or SIGTERM) ends the check: the results so far are written to the files asked\n"
    "for. A reader of standard output that goes away (| head) ends it quietly.\n"
    "\n"
    "Exit status: 0 when at least one proxy answered, 1 when none did, 2 for a bad option or a\n"
    "file that cannot be read, 3 when a result file or standard output cannot be written, 4 when\n"
    "the toolkit's base library cannot start, 130 after Ctrl-C and 143 after SIGTERM.\n"
    "\n"
    "The manual page (man relayprober) says all of this at length.";

// The exit statuses besides 0 (a proxy answered) and 128 + a signal's number.
enum Status
{
    NONE_ANSWERED = 1,
    BAD_INPUT = 2,
    CANNOT_WRITE = 3,
    NO_BASE_LIBRARY = 4,
};

// The data-file rule of the SOAP page, without the page.
class DataFileName : public dkSOAPData
{
public:
    wxString GetDataFileName() override { return m_name; }
    wxString GetDataDir() override { return m_DataDir; }
    wxString GetSoapAction() override { return wxString(); }
    void SetDataFileName(const wxString& name) override { m_name = name; }
    void SetSoapAction(const wxString&) override {}

private:
    wxString m_name;
};

// The toolkit prints option errors through its message output; send them to err.
class MessageOutputTo
{
public:
    explicit MessageOutputTo(FILE* err) : m_old(wxMessageOutput::Set(new wxMessageOutputStderr(err))) {}
    ~MessageOutputTo() { delete wxMessageOutput::Set(m_old); }

private:
    wxMessageOutput* m_old;
};

void Print(FILE* stream, const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int Fail(FILE* err, const std::string& message, int status = BAD_INPUT)
{
    Print(err, "relayprober: " + message);
    return status;
}

std::string Bytes(const wxString& text) { return dkTextToBytes(text); }

// Every value of a repeatable option, in the order given.
std::vector<std::string> AllValues(const wxCmdLineParser& parser, const char* option)
{
    std::vector<std::string> values;
    for (const wxCmdLineArg& arg : parser.GetArguments())
        if (arg.GetKind() == wxCMD_LINE_OPTION && arg.GetLongName() == option)
            values.push_back(Bytes(arg.GetStrVal()));
    return values;
}

// Reads a whole file the user named, of at most limit bytes; says on err what kept
// it from being read, with the system's reason, naming it as "the <what> <path>".
// verb: what could not be done to it ("open", "read").
bool ReadNamedFile(const wxString& path, size_t limit, const std::string& what, const std::string& verb,
                   std::string* bytes, FILE* err)
{
    const std::string name = Bytes(path);
    dkReadResult read;
    int reason;
    {
        wxLogNull quiet; // the messages below say it once, in the program's words
        errno = 0;
        read = dkReadUserFile(path, limit, bytes);
        reason = errno;
    }
    switch (read) {
    case dkReadResult::Ok:
        return true;
    case dkReadResult::CannotOpen:
        Fail(err, "cannot " + verb + " the " + what + " " + name + ": " + std::strerror(reason != 0 ? reason : EIO));
        return false;
    case dkReadResult::NotAFile:
        Fail(err, "the " + what + " " + name + " is not a regular file");
        return false;
    case dkReadResult::TooLarge:
        Fail(err, "the " + what + " " + name + " is larger than " + std::to_string(limit / (1024 * 1024)) + " MB");
        return false;
    }
    return false;
}

bool ReadDataFile(const wxString& path, std::string* body, FILE* err)
{
    std::string bytes;
    if (!ReadNamedFile(path, DATA_FILE_LIMIT, "data file", "read", &bytes, err))
        return false;
    *body = dkDataFromFileBytes(bytes);
    return true;
}

// What the user chose beyond the fields: --method, -H and --crlf; or --request-file,
// the bytes sent exactly as they are, which none of those (nor --data) can change.
bool ReadRequestChoices(const wxCmdLineParser& parser, dkCheckRequest* request, FILE* err)
{
    wxString value;
    const bool methodGiven = parser.Found("method", &value);
    if (methodGiven)
        request->choices.method = Bytes(value);
    const std::string methodProblem = dkMethodProblem(request->choices.method);
    if (!methodProblem.empty()) {
        Fail(err, (methodGiven ? "--method" : "the settings file's HTTP-method") + std::string(" cannot be used: ") +
                      methodProblem);
        return false;
    }
    // The command line's header lines after the settings file's: a later line acts
    // on what the earlier ones left.
    const size_t fromFile = request->choices.headerLines.size();
    for (const std::string& line : AllValues(parser, "header"))
        request->choices.headerLines.push_back(line);
    for (size_t i = 0; i < request->choices.headerLines.size(); ++i) {
        const std::string problem = dkHeaderLineProblem(request->choices.headerLines[i]);
        if (!problem.empty()) {
            Fail(err, (i < fromFile ? "the settings file's Header-line" : "-H") + std::string(" cannot be used: ") +
                          problem);
            return false;
        }
    }
    request->choices.crlf = request->choices.crlf || parser.Found("crlf");
    if (!parser.Found("request-file", &value))
        return true;
    for (const char* composing : {"method", "header", "crlf", "data"})
        if (parser.Found(composing)) {
            Fail(err, std::string("--request-file sends the file's bytes as they are: --") + composing +
                          " cannot change them; give one or the other");
            return false;
        }
    if (!ReadNamedFile(value, DATA_FILE_LIMIT, "request file", "read", &request->exactBytes, err))
        return false;
    if (request->exactBytes.empty()) {
        Fail(err, "the request file " + Bytes(value) + " is empty");
        return false;
    }
    request->exact = true;
    return true;
}

// The request "Send" would write with the window's fields at their start values,
// or with those a settings file gives; then what --soap, --url, --host, --request
// and --data say, over either, and the choices of ReadRequestChoices. notes: where
// a note on how the request path is written goes; nullptr to keep quiet.
bool ComposeRequest(const wxCmdLineParser& parser, dkCheckRequest* request, FILE* notes, FILE* err)
{
    request->mode = MODE_PROXY;
    request->host = DEFAULT_SERVER_HOST;
    request->path = DEFAULT_REQUEST_PATH;
    request->body = DEFAULT_DATA_TEXT;
    wxString path;
    if (parser.Found("settings", &path)) {
        dkSettings settings(nullptr);
        std::string bytes;
        if (!ReadNamedFile(path, DATA_FILE_LIMIT, "settings file", "read", &bytes, err))
            return false;
        if (!settings.ParseText(bytes)) {
            Fail(err, "the settings file " + Bytes(path) + " holds no settings (lines such as Host:NAME)");
            return false;
        }
        settings.m_DataFileDir = wxFileName(path).GetPath(wxPATH_GET_VOLUME);
        request->mode = settings.m_SoapMode == 1 ? MODE_SOAP : MODE_PROXY;
        request->host = Bytes(settings.m_Host);
        request->path = Bytes(settings.m_Request);
        request->soapAction = Bytes(settings.m_SoapAction);
        request->choices.method = Bytes(settings.m_HttpMethod);
        for (const wxString& line : settings.m_HeaderLines)
            request->choices.headerLines.push_back(Bytes(line));
        request->choices.crlf = settings.m_CrLf;
        if (!settings.m_DataFile.empty()) {
            DataFileName data;
            data.m_DataDir = settings.m_DataFileDir;
            if (!ReadDataFile(data.ResolveDataPath(settings.m_DataFile), &request->body, err))
                return false;
        }
    }
    if (parser.Found("soap"))
        request->mode = MODE_SOAP;
    wxString value;
    if (parser.Found("url", &value)) {
        if (parser.Found("host") || parser.Found("request")) {
            Fail(err, "--url gives the Host and the request path together: give it without --host and --request");
            return false;
        }
        dkRequestUrl url;
        std::string why;
        if (!dkReadRequestUrl(Bytes(value), &url, &why)) {
            Fail(err, "--url is not a URL to send to: " + why);
            return false;
        }
        request->host = url.hostField;
        request->path = dkRequestFieldForUrlPath(request->mode, url.path);
    }
    if (parser.Found("host", &value)) {
        const std::string problem = dkHostFieldProblem(Bytes(value));
        if (!problem.empty()) {
            Fail(err, "--host cannot be used: " + problem +
                          "; give the path with --request, or the host and path together with --url");
            return false;
        }
        request->host = Bytes(value);
    }
    if (parser.Found("request", &value)) {
        request->path = Bytes(value);
        const std::string note = dkRequestFieldNote(request->mode, request->path);
        if (notes && !note.empty())
            Print(notes, "relayprober: --request: " + note + "; --url writes a URL's path as given");
    }
    if (parser.Found("data", &value) && !ReadDataFile(value, &request->body, err))
        return false;
    return ReadRequestChoices(parser, request, err);
}

// How TLS is spoken when the Host asks for HTTPS.
bool ReadTlsOptions(const wxCmdLineParser& parser, dkTlsOptions* tls, FILE* err)
{
    tls->verify = parser.Found("insecure") ? dkTlsVerify::Off : dkTlsVerify::Peer;
    tls->versions = parser.Found("tls-legacy") ? dkTlsVersions::Legacy : dkTlsVersions::Modern;
    wxString path;
    if (!parser.Found("cacert", &path))
        return true;
    tls->extraCaFile = Bytes(path);
    errno = 0;
    FILE* file = std::fopen(tls->extraCaFile.c_str(), "rb");
    std::string why;
    if (!file) {
        why = std::strerror(errno);
    } else {
        if (std::fgetc(file) == EOF)
            why = std::ferror(file) ? std::strerror(errno) : "it is empty";
        std::fclose(file);
    }
    if (why.empty())
        return true;
    Fail(err, "cannot read the CA file " + tls->extraCaFile + ": " + why);
    return false;
}

// One line on what a text list held besides proxies.
std::string TextListSummary(const std::string& name, const dkTextList& list)
{
    const auto count = [](size_t n, const char* one, const char* many) {
        return dkGroupedNumber(n) + " " + (n == 1 ? one : many);
    };
    return "text list " + name + ": " + count(list.proxies.size(), "proxy", "proxies") + " \xC2\xB7 " +
           count(list.rejectedCount, "line not a proxy", "lines not proxies") + " \xC2\xB7 " +
           count(list.duplicateCount, "duplicate", "duplicates") + " left out";
}

// Reads the list --check names, or standard input for "-", into its bytes and the
// name messages give it.
bool ReadList(const wxString& path, FILE* in, std::string* bytes, std::string* name, FILE* err)
{
    if (path != "-") {
        *name = Bytes(path);
        return ReadNamedFile(path, LIST_FILE_LIMIT, "proxy list", "open", bytes, err);
    }
    *name = "standard input";
    errno = 0;
    switch (dkReadAtMost(fileno(in), LIST_FILE_LIMIT, bytes)) {
    case dkReadEnd::Whole:
        return true;
    case dkReadEnd::TooLarge:
        Fail(err, "the proxy list on standard input is larger than " +
                      std::to_string(LIST_FILE_LIMIT / (1024 * 1024)) + " MB");
        return false;
    case dkReadEnd::Failed:
        break;
    }
    Fail(err, std::string("cannot read the proxy list from standard input: ") + std::strerror(errno ? errno : EIO));
    return false;
}

// Takes a list's proxies, an XML proxy list or a text list as its bytes say
// (dkListFormatOfBytes), into the rows the results name and the check's targets.
// notes: where a text list's lines left out are told; nullptr to keep quiet.
bool LoadList(const std::string& bytes, const std::string& name, std::vector<dkProxy>* proxies,
              std::vector<dkCheckTarget>* targets, FILE* notes, FILE* err)
{
    if (dkListFormatOfBytes(bytes) == dkListFormat::Text) {
        const dkTextList list = dkReadTextList(bytes);
        if (notes) {
            Print(notes, TextListSummary(name, list));
            // Then the first few lines left out and why, as the window's import tells them.
            const std::string report = dkImportReport(list, list.proxies.size(), 0, {}, name);
            for (size_t start = 0; start < report.size();) {
                const size_t end = std::min(report.find('\n', start), report.size());
                if (report.compare(start, 5, "line ") == 0)
                    Print(notes, "  " + report.substr(start, end - start));
                start = end + 1;
            }
        }
        for (const dkProxyAddress& address : list.proxies) {
            proxies->push_back(dkProxyFromAddress(address));
            targets->push_back(dkCheckTargetFromAddress(address, DEFAULT_TIMEOUT_SECONDS, DEFAULT_KEEP_ALIVE_MS));
        }
        return true;
    }
    dkXFile file;
    {
        wxLogNull quiet;
        file.ParseProxies(bytes);
    }
    if (file.LastLoadResult() != dkXFile::LoadResult::Loaded) {
        Fail(err, "the proxy list " + name + " is not a proxy list file");
        return false;
    }
    dkProxyList* list = file.GetProxyList();
    for (const dkProxy* p = list->GetNext(true); p; p = list->GetNext(false)) {
        proxies->push_back(*p);
        targets->push_back(dkCheckTargetFromProxy(*p));
    }
    list->Clear();
    return true;
}

// The address a target names, as a list's line would give it.
dkProxyAddress AddressOf(const dkCheckTarget& target, dkProxyKind kind)
{
    dkProxyAddress address;
    address.kind = kind;
    address.host = target.host;
    address.port = target.port;
    address.hasCredentials = target.hasCredentials;
    address.user = target.user;
    address.password = target.password;
    return address;
}

// The addresses --proxy gives, read as a text list's lines are. The reason for one
// that does not read names the part at fault and never quotes it, so no password is
// shown.
bool ReadProxyOptions(const wxCmdLineParser& parser, std::vector<dkProxyAddress>* addresses, FILE* err)
{
    const std::vector<std::string> texts = AllValues(parser, "proxy");
    for (size_t i = 0; i < texts.size(); ++i) {
        dkProxyAddress address;
        std::string why;
        if (!dkParseProxyAddress(texts[i], &address, &why)) {
            const std::string which = texts.size() > 1 ? " #" + std::to_string(i + 1) : "";
            Fail(err, "--proxy" + which + " is not a proxy address: " + why);
            return false;
        }
        addresses->push_back(address);
    }
    return true;
}

// The proxies of --proxy after the list's; one that repeats a proxy of either is
// checked once.
void AddProxies(const std::vector<dkProxyAddress>& addresses, std::vector<dkProxy>* proxies,
                std::vector<dkCheckTarget>* targets)
{
    std::set<std::string> known;
    for (const dkCheckTarget& target : *targets)
        if (target.problem.empty())
            known.insert(dkProxyAddressKey(AddressOf(target, target.kind)));
    for (const dkProxyAddress& address : addresses) {
        if (!known.insert(dkProxyAddressKey(address)).second)
            continue;
        proxies->push_back(dkProxyFromAddress(address));
        targets->push_back(dkCheckTargetFromAddress(address, DEFAULT_TIMEOUT_SECONDS, DEFAULT_KEEP_ALIVE_MS));
    }
}

bool ReadOptions(const wxCmdLineParser& parser, dkCheckOptions* options, FILE* err)
{
    // The seconds an option gives, 0.001 to 65535, in milliseconds; -1 for any other text.
    const auto milliseconds = [](const wxString& text) -> int64_t {
        double seconds = 0;
        if (!dkOptionTextToNumber(Bytes(text), &seconds) || seconds < 0.001 || seconds > 65535)
            return -1;
        return static_cast<int64_t>(seconds * 1000 + 0.5);
    };
    options->concurrency = DEFAULT_CHECK_CONCURRENCY;
    wxString text;
    if (parser.Found("concurrency", &text)) {
        double concurrency = 0;
        if (!dkOptionTextToNumber(Bytes(text), &concurrency) || concurrency != std::floor(concurrency) ||
            concurrency < 1) {
            Fail(err, "--concurrency must be a whole number, 1 or more, in digits");
            return false;
        }
        // Beyond any open-file limit: the engine takes what the limit allows.
        options->concurrency = static_cast<size_t>(std::min(concurrency, 1e15));
    }
    options->timeoutMs = int64_t{DEFAULT_CHECK_TIMEOUT_SECONDS} * 1000;
    wxString timeout = wxString::Format("%d", int(DEFAULT_CHECK_TIMEOUT_SECONDS));
    if (parser.Found("timeout", &timeout)) {
        if (timeout == "row") {
            options->timeoutMs = 0; // each row's own
        } else if (milliseconds(timeout) > 0) {
            options->timeoutMs = milliseconds(timeout);
        } else {
            Fail(err, "--timeout must be a number of seconds between 0.001 and 65535, in digits (such as 2.5), "
                      "or row");
            return false;
        }
    }
    // Unless given, the connect time-out is the default one; a --timeout N shorter
    // than that bounds the connect alone.
    options->connectTimeoutMs = int64_t{DEFAULT_CHECK_CONNECT_TIMEOUT_SECONDS} * 1000;
    if (options->timeoutMs > 0 && options->timeoutMs <= options->connectTimeoutMs)
        options->connectTimeoutMs = 0;
    if (parser.Found("connect-timeout", &text)) {
        options->connectTimeoutMs = milliseconds(text);
        if (options->connectTimeoutMs < 0) {
            Fail(err, "--connect-timeout must be a number of seconds between 0.001 and 65535, in digits (such as "
                      "2.5)");
            return false;
        }
        if (options->timeoutMs > 0 && options->connectTimeoutMs > options->timeoutMs) {
            Fail(err, "--connect-timeout " + Bytes(text) + " is longer than the time-out of " + Bytes(timeout) +
                          " s (--timeout), which bounds the whole check of each proxy, its connect included");
            return false;
        }
    }
    // A whole number from min up, in digits; *value unchanged when the option is not given.
    const auto count = [&](const char* name, double min, unsigned* value) {
        if (!parser.Found(name, &text))
            return true;
        double number = 0;
        if (!dkOptionTextToNumber(Bytes(text), &number) || number != std::floor(number) || number < min) {
            Fail(err, std::string("--") + name + " must be a whole number, " + (min > 0 ? "1" : "0") +
                          " or more, in digits");
            return false;
        }
        *value = static_cast<unsigned>(std::min(number, 1e9));
        return true;
    };
    if (!count("rate", 1, &options->rate) || !count("retries", 0, &options->retries))
        return false;
    wxString expect;
    if (parser.Found("expect", &expect))
        options->expect = Bytes(expect);
    options->detectKind = parser.Found("detect-kind");
    options->keepReplies = false;
    return true;
}

// The signal that asked the running check to end (SIGINT, SIGTERM); 0 while none has.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnStopSignal(int signal) { g_stopSignal = signal; }

// While it lives, Ctrl-C and SIGTERM end the check instead of the program, so that
// the results so far can still be written; a second one ends the program as usual.
// A signal ignored when the program started (a job a shell put in the background)
// stays ignored.
class StopSignals
{
public:
    StopSignals()
    {
        g_stopSignal = 0;
        struct sigaction action = {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_RESTART;
        for (size_t i = 0; i < COUNT; ++i) {
            sigaction(SIGNALS[i], nullptr, &m_old[i]);
            m_caught[i] = m_old[i].sa_handler != SIG_IGN;
            if (m_caught[i])
                sigaction(SIGNALS[i], &action, nullptr);
        }
    }
    ~StopSignals()
    {
        for (size_t i = 0; i < COUNT; ++i)
            if (m_caught[i])
                sigaction(SIGNALS[i], &m_old[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Starts the check with the signals held back, so that the threads it starts
    // never take them and only this one is woken.
    static bool Start(dkCheckEngine& engine, std::vector<dkCheckTarget> targets, const dkCheckRequest& request,
                      const dkCheckOptions& options)
    {
        sigset_t held;
        sigset_t old;
        sigemptyset(&held);
        for (int signal : SIGNALS)
            sigaddset(&held, signal);
        pthread_sigmask(SIG_BLOCK, &held, &old);
        const bool started = engine.Start(std::move(targets), request, options);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        return started;
    }

private:
    static constexpr size_t COUNT = 2;
    static constexpr int SIGNALS[COUNT] = {SIGINT, SIGTERM};
    struct sigaction m_old[COUNT];
    bool m_caught[COUNT] = {};
};

// An answering proxy as its line on standard output says it: the address a user
// writes, with the kind it answered as, credentials in clear (the line is there to
// be used), percent-encoded as dkProxyAddressText does, so the line reads back as
// the same proxy and reaches a terminal as plain text.
std::string AnsweringLine(const dkCheckTarget& target, const dkCheckResult& result)
{
    return dkProxyAddressText(AddressOf(target, result.kind), dkShowPassword::Plain) + "\n";
}

// Writes text to out; 0, or the error that stopped it.
int WriteOut(FILE* out, const std::string& text)
{
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// Whether fd is a pipe or socket whose reader has gone.
bool ReaderGone(int fd)
{
    struct pollfd state = {fd, POLLOUT, 0};
    return poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
}

// How a check came to its end.
struct CheckEnd
{
    std::vector<dkCheckResult> results; // in list order
    size_t answered = 0;
    double seconds = 0;
    int signal = 0;   // the signal that stopped it, or 0
    int outError = 0; // the error of standard output that stopped it, or 0
    int jsonError = 0; // the error of the JSON Lines' file that stopped it, or 0
};

// Where each result goes as a JSON line as it comes (nowhere when file is nullptr),
// and the rows of the list that the results' indexes name. On standard output the
// lines take the answering proxies' place.
struct JsonLines
{
    FILE* file = nullptr;
    bool toOut = false;
    const std::vector<dkProxy>* rows = nullptr;
};

// How often the progress is told on a standard error that is not a terminal.
constexpr std::chrono::seconds PROGRESS_LOG_INTERVAL{10};

// Waits for the check to end, printing each answering proxy to lines (unless it is
// nullptr) as it comes and showing progress on err: on a terminal in one line kept
// up to date, elsewhere as a line every PROGRESS_LOG_INTERVAL. Ends
// the check early when a stop signal comes or lines cannot be written.
CheckEnd Follow(dkCheckEngine& engine, const std::vector<dkCheckTarget>& targets, const dkCheckOptions& options,
                FILE* lines, const JsonLines& json, FILE* err, bool quiet)
{
    const bool showProgress = !quiet && isatty(fileno(err));
    // Elsewhere (a log file, a CI job) the progress comes as a line of its own now and then.
    const bool logProgress = !quiet && !showProgress;
    dkCheckEta eta(dkCheckEta::TimeoutsOf(targets, options), engine.Concurrency(),
                   static_cast<double>(options.connectTimeoutMs) / 1000);
    const auto started = Clock::now();
    eta.FollowConnects([&engine](size_t row) { return engine.Connecting(row); });
    CheckEnd end;
    // With --rate the last row starts (rows - 1) / rate s after the first at the earliest.
    const auto secondsLeft = [&] {
        const double left = eta.SecondsLeft(end.seconds);
        if (left < 0 || options.rate == 0)
            return left;
        return std::max(left, static_cast<double>(targets.size() - 1) / options.rate - end.seconds);
    };
    auto nextLogLine = started + PROGRESS_LOG_INTERVAL;
    std::vector<dkCheckResult>& results = end.results;
    bool ended = false;
    bool stopped = false;
    while (!ended) {
        if (!stopped)
            engine.WaitForResults(std::chrono::milliseconds(250));
        const size_t before = results.size();
        // Once stopped, the worker has been joined: what it left is all there is.
        ended = engine.TakeResults(&results) || stopped;
        std::string found;
        std::string records;
        for (size_t i = before; i < results.size(); ++i)
            eta.Finished(results[i]);
        for (size_t i = before; i < results.size(); ++i) {
            const size_t at = results[i].index;
            if (json.file && at < targets.size())
                (json.toOut ? found : records) += dkCheckJsonLine((*json.rows)[at], targets[at], results[i]);
            if (dkVerdictIsAnswering(results[i].verdict)) {
                ++end.answered;
                if (at < targets.size() && !json.toOut)
                    found += AnsweringLine(targets[at], results[i]);
            }
        }
        if (!records.empty() && end.jsonError == 0)
            end.jsonError = WriteOut(json.file, records);
        end.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (lines && !found.empty() && end.outError == 0) {
            // The lines may go to the same terminal: they take the progress line's place.
            if (showProgress)
                std::fputs("\r\x1b[K", err);
            end.outError = WriteOut(lines, found);
        }
        // Not only the next line finds the reader gone: after the last answering
        // proxy, | head -n 1 would otherwise wait for every time-out still running.
        if (lines && end.outError == 0 && ReaderGone(fileno(lines)))
            end.outError = EPIPE;
        if (showProgress) {
            std::fprintf(err, "\r%s\x1b[K",
                         dkCheckProgressLine(results.size(), targets.size(), end.answered,
                                             secondsLeft())
                             .c_str());
            std::fflush(err);
        } else if (logProgress && !ended && Clock::now() >= nextLogLine) {
            nextLogLine += PROGRESS_LOG_INTERVAL;
            Print(err, dkCheckProgressLine(results.size(), targets.size(), end.answered, secondsLeft()));
        }
        if (!ended && !stopped && (g_stopSignal != 0 || end.outError != 0 || end.jsonError != 0)) {
            end.signal = g_stopSignal;
            engine.Stop();
            stopped = true;
        }
    }
    if (showProgress)
        std::fputs("\r\x1b[K", err);
    engine.Stop();
    std::sort(results.begin(), results.end(),
              [](const dkCheckResult& a, const dkCheckResult& b) { return a.index < b.index; });
    return end;
}

// A descriptor held open while it lives.
class HeldDescriptor
{
public:
    HeldDescriptor() = default;
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    ~HeldDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    int* Out() { return &m_fd; }
    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

// An output of the check: where its option sends it, "-" being the descriptor out
// prints to, written where it stands like /dev/stdout, so a shell's redirection keeps
// whatever came before.
struct OutputFile
{
    const char* option;      // its option's long name
    const char* what;        // what it holds, for messages: "the results"
    bool asItComes = false;  // written while the check runs, not once at its end
    bool wanted = false;
    bool toOut = false;
    wxString path{};
    std::string shownName{};
    HeldDescriptor held{}; // opened before the check (see dkOpenOutput), or -1

    // The name the end's writer is given: the stream held open when there is one.
    wxString WritePath() const { return held.Get() >= 0 ? wxString::Format("/dev/fd/%d", held.Get()) : path; }
};

void ReadOutputOption(const wxCmdLineParser& parser, FILE* out, OutputFile* file)
{
    wxString path;
    file->wanted = parser.Found(file->option, &path);
    if (path == "-") {
        file->toOut = true;
        const int fd = fileno(out);
        file->path = fd == 1 ? wxString("/dev/stdout") : wxString::Format("/dev/fd/%d", fd);
        file->shownName = "standard output";
    } else {
        file->path = path;
        file->shownName = Bytes(path);
    }
}

// Refuses two outputs that would write one file: the second would replace the
// first, or both would be mixed on standard output.
bool OutputsApart(const std::vector<OutputFile*>& outputs, FILE* err)
{
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            const OutputFile& a = *outputs[i];
            const OutputFile& b = *outputs[j];
            if (!a.wanted || !b.wanted)
                continue;
            const std::string names = std::string("--") + a.option + " and --" + b.option;
            if (a.toOut && b.toOut) {
                Fail(err, names + " both write to standard output (-); give - to one of them");
                return false;
            }
            if (dkSameOutputFile(Bytes(a.path), Bytes(b.path))) {
                Fail(err, names + " name the same file: " + a.shownName +
                              (a.shownName != b.shownName ? " and " + b.shownName : std::string()));
                return false;
            }
        }
    return true;
}

// Refuses an output that would replace a file the check reads (--check list.txt --csv
// list.txt): the list, settings, data or request file would be lost to the results.
bool InputsKept(const wxCmdLineParser& parser, const std::vector<OutputFile*>& outputs, FILE* err)
{
    for (const Option& option : OPTIONS) {
        if (option.file != dkOptionFile::Read && option.file != dkOptionFile::ReadOrInput)
            continue;
        wxString input;
        if (!parser.Found(option.longName, &input) || input == "-")
            continue;
        for (const OutputFile* file : outputs)
            if (file->wanted && !file->toOut && dkSameOutputFile(Bytes(input), Bytes(file->path))) {
                Fail(err, std::string("--") + option.longName + " and --" + file->option + " name the same file: " +
                              Bytes(input) + "; writing " + file->what + " there would replace what is read");
                return false;
            }
    }
    return true;
}

// Opens, or makes sure of, every output asked for, before the first connection: one
// that cannot be written ends the program now, not after the whole check.
bool OpenOutputs(const std::vector<OutputFile*>& outputs, FILE* err)
{
    for (OutputFile* file : outputs) {
        if (!file->wanted)
            continue;
        const std::string why = dkOpenOutput(Bytes(file->path), file->asItComes, file->held.Out());
        if (!why.empty()) {
            Fail(err, std::string("cannot write ") + file->what + " to " + file->shownName + ": " + why);
            return false;
        }
    }
    return true;
}

enum class Written { Yes, No, ReaderGone };

// Writes one result file. One for standard output whose reader has gone (| head)
// is not an error to tell: the program ends as quietly as a line would have.
Written WriteResultFile(const OutputFile& file, FILE* out, const std::function<bool()>& write, FILE* err)
{
    if (!file.toOut)
        return write() ? Written::Yes : Written::No;
    bool ok;
    wxString why;
    {
        dkLogCapture log;
        ok = write();
        why = log.Text();
    }
    if (ok)
        return Written::Yes;
    if (ReaderGone(fileno(out)))
        return Written::ReaderGone;
    if (!why.empty())
        Print(err, Bytes(why));
    return Written::No;
}

int RunCheck(const wxCmdLineParser& parser, FILE* in, FILE* out, FILE* err)
{
    wxString listPath;
    const bool listGiven = parser.Found("check", &listPath);
    std::vector<dkProxyAddress> proxyOptions;
    if (!ReadProxyOptions(parser, &proxyOptions, err))
        return BAD_INPUT;
    if (!listGiven && proxyOptions.empty())
        return Fail(err, "--check FILE or --proxy ADDRESS is needed; see --help");
    const bool quiet = parser.Found("quiet");
    dkCheckOptions options;
    dkCheckRequest request;
    std::vector<dkProxy> proxies;
    std::vector<dkCheckTarget> targets;
    OutputFile csv{"csv", "the results"};
    OutputFile answeringFile{"answering", "the answering proxies"};
    OutputFile jsonFile{"json", "the JSON Lines"};
    const std::vector<OutputFile*> outputs = {&csv, &answeringFile, &jsonFile};
    for (OutputFile* file : outputs)
        ReadOutputOption(parser, out, file);
    if (!ReadOptions(parser, &options, err) || !OutputsApart(outputs, err) || !InputsKept(parser, outputs, err) ||
        !ComposeRequest(parser, &request, quiet ? nullptr : err, err) || !ReadTlsOptions(parser, &request.tls, err))
        return BAD_INPUT;
    if (listGiven) {
        std::string bytes;
        std::string name;
        if (!ReadList(listPath, in, &bytes, &name, err) ||
            !LoadList(bytes, name, &proxies, &targets, quiet ? nullptr : err, err))
            return BAD_INPUT;
    }
    AddProxies(proxyOptions, &proxies, &targets);
    if (!OpenOutputs({&csv, &answeringFile}, err))
        return CANNOT_WRITE;
    // The JSON Lines are written as the results come: their file is opened by their
    // writer's room, also before the first connection.
    std::unique_ptr<FILE, int (*)(FILE*)> ownJson(nullptr, std::fclose);
    if (jsonFile.wanted && !jsonFile.toOut) {
        std::string why;
        ownJson.reset(dkOpenJsonFile(jsonFile.path, &why));
        if (!ownJson)
            return Fail(err, "cannot open the JSON file " + jsonFile.shownName + ": " + why, CANNOT_WRITE);
    }
    const JsonLines json{jsonFile.toOut ? out : ownJson.get(), jsonFile.toOut, &proxies};
    // The window's warning, where a user of the command line, who sees no Check page,
    // looks for it.
    std::string hostWarning = dkCheckHostWarningText(request.mode, request.host);
    if (!quiet && !hostWarning.empty()) {
        hostWarning[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(hostWarning[0])));
        // A URL that names this machine was meant (a server of the user's own on
        // loopback): the warning stands, without telling them to give one.
        Print(err, "relayprober: " + hostWarning + (parser.Found("url") ? "" : " Name your server with --url."));
    }
    // Standard output that carries a file carries nothing else, so that it can be
    // piped into a program reading CSV, XML or JSON.
    const bool fileOnOut = csv.toOut || answeringFile.toOut || jsonFile.toOut;

    StopSignals signals;
    dkCheckEngine engine;
    if (!StopSignals::Start(engine, targets, request, options))
        return Fail(err, "the check cannot start: " + engine.StartProblem());
    // Told only where the limit holds the check back: a list shorter than the
    // connections allowed is checked all at once all the same.
    if (!quiet && engine.Concurrency() < std::min(options.concurrency, targets.size())) {
        const std::string used = std::to_string(engine.Concurrency());
        wxString asked = wxString::Format("%d", int(DEFAULT_CHECK_CONCURRENCY));
        parser.Found("concurrency", &asked);
        Print(err, "relayprober: the open-file limit (ulimit -n) allows only " + used +
                       " connections at once; using " + used + " instead of " + Bytes(asked));
    }
    // JSON Lines on standard output take the answering proxies' place there.
    FILE* const lines = fileOnOut && !jsonFile.toOut ? nullptr : out;
    const CheckEnd end = Follow(engine, targets, options, lines, json, err, quiet);

    const std::vector<dkProxy> answering = dkAnsweringProxies(proxies, end.results);
    if (!quiet) {
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f s", end.seconds);
        Print(err, dkCheckProgressLine(end.results.size(), proxies.size(), answering.size(), -1) + " \xC2\xB7 " +
                       elapsed);
    }
    // The files are written to the descriptor beneath out: nothing of out's may
    // still wait in its buffer.
    std::fflush(out);

    std::vector<std::string> written;
    bool readerGone = end.outError == EPIPE;
    if (ownJson) {
        FILE* const file = ownJson.release();
        const int closed = std::fclose(file) == 0 ? 0 : errno;
        const int error = end.jsonError != 0 ? end.jsonError : closed;
        if (error != 0)
            return Fail(err, "cannot write the JSON file " + jsonFile.shownName + ": " + std::strerror(error),
                        CANNOT_WRITE);
    }
    if (jsonFile.wanted && !(jsonFile.toOut && readerGone))
        written.push_back(jsonFile.shownName);
    const struct
    {
        const OutputFile& file;
        std::function<bool()> write;
    } files[] = {
        {csv, [&] { return dkWriteFileAtomically(csv.WritePath(), dkCheckResultsCsv(proxies, end.results)); }},
        {answeringFile, [&] { return dkWriteProxyList(answeringFile.WritePath(), answering); }},
    };
    for (const auto& f : files) {
        if (!f.file.wanted || (f.file.toOut && readerGone))
            continue;
        switch (WriteResultFile(f.file, out, f.write, err)) {
        case Written::Yes:
            written.push_back(f.file.shownName);
            break;
        case Written::ReaderGone:
            readerGone = true;
            break;
        case Written::No:
            return Fail(err, std::string("cannot write ") + f.file.what + " to " + f.file.shownName, CANNOT_WRITE);
        }
    }
    if (end.outError != 0 && !readerGone)
        return Fail(err, std::string("cannot write to standard output: ") + std::strerror(end.outError),
                    CANNOT_WRITE);
    if (end.signal != 0) {
        std::string message = std::string("interrupted by ") + (end.signal == SIGINT ? "SIGINT" : "SIGTERM");
        for (size_t i = 0; i < written.size(); ++i)
            message += (i == 0 ? "; the results so far are written to " : " and ") + written[i];
        Fail(err, message);
        return 128 + end.signal;
    }
    return answering.empty() ? NONE_ANSWERED : 0;
}

} // namespace

bool dkWantsCommandLine(int argc, char**)
{
    // The window takes no arguments, so any argument is for the command line, which
    // then runs the check, shows the options, or says what is wrong with them.
    return argc > 1;
}

int dkRunCheckCommand(int argc, char** argv, FILE* out, FILE* err, FILE* in)
{
    wxInitializer toolkit;
    if (!toolkit.IsOk())
        return Fail(err, "cannot start the toolkit's base library", NO_BASE_LIBRARY);
    // Arguments are bytes: read them as the program reads all bytes, so that text
    // which is not UTF-8 reaches the request unchanged.
    std::vector<std::wstring> wide;
    for (int i = 0; i < argc; ++i)
        wide.push_back(dkBytesToText(argv[i]).ToStdWstring());
    std::vector<wchar_t*> pointers;
    for (std::wstring& arg : wide)
        pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);

    // Before the toolkit's parser, whose own complaints would otherwise come first
    // ("--check --timeout 5" is a stray "5" to it).
    const std::string fault =
        dkOptionSpellingFault(std::vector<std::string>(argv + 1, argv + argc), OptionSpellings());
    if (!fault.empty())
        return Fail(err, fault);

    MessageOutputTo messages(err);
    // The toolkit's own messages (why a file could not be written) read as the
    // program's lines around them do, without a clock time in front.
    wxLog::DisableTimestamp();
    const std::vector<wxCmdLineEntryDesc> entries = ParserEntries();
    wxCmdLineParser parser(entries.data(), argc, pointers.data());
    switch (parser.Parse(false)) {
    case -1:
        Print(out, UsageText() + HELP_END);
        return 0;
    case 0:
        if (parser.Found("version")) {
            Print(out, "relayprober " RELAYPROBER_VERSION);
            return 0;
        }
        return RunCheck(parser, in, out, err);
    default:
        Print(err, "Try --help.");
        return BAD_INPUT;
    }
}
