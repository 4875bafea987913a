#include "check/check_command.h"

#include "base/byte_text.h"
#include "base/data_file.h"
#include "base/defaults.h"
#include "base/log_capture.h"
#include "base/number_text.h"
#include "base/safe_file.h"
#include "base/version.h"
#include "check/check_engine.h"
#include "check/check_json.h"
#include "check/check_report.h"
#include "check/check_results.h"
#include "check/command_options.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "request/settings.h"
#include "request/soap_data.h"

#include <wx/cmdline.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const wxCmdLineEntryDesc OPTIONS[] = {
    {wxCMD_LINE_SWITCH, "h", "help", "show these options and exit", wxCMD_LINE_VAL_NONE, wxCMD_LINE_OPTION_HELP},
    {wxCMD_LINE_OPTION, nullptr, "check",
     "check every proxy of this list, without a window: an XML proxy list file or a text list (see above)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "settings", "take the request from this settings file (default: the program's defaults)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "host",
     "the Host the request names, as the Host field takes it (https://HOST[:PORT] speaks HTTPS); over the "
     "settings file's (default: localhost)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "request", "the request path, as the Request field takes it; over the settings "
     "file's (default: log/zqpost.pl)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "soap", "send the SOAP request instead of the form-encoded proxy request",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "data", "the request body from this data file, over the settings file's",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "concurrency",
     "how many proxies at once, 1 to 1000 (default 64); fewer when the open-file limit allows fewer, "
     "which standard error then tells",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "timeout",
     "one time-out in seconds for every proxy, 0.001 to 65535 (default 10); row: each proxy's own, as the list "
     "gives it",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "expect", "a reply must contain this text to count as answered",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "detect-kind",
     "try each proxy written without a scheme as HTTP, then SOCKS5, then SOCKS4, and say which answered",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "csv", "write every result to this CSV file (- for standard output)",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "answering",
     "write the answering proxies to this file: a text list when its name ends in .txt, else an XML proxy list "
     "(- for standard output, as XML); detected kinds are written with their scheme, passwords in clear, and a "
     "file holding them is made readable by its owner only",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_OPTION, nullptr, "json",
     "write each result to this file as it comes, one JSON object a line (JSON Lines; - for standard output, "
     "which then holds them alone); never a password",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "insecure",
     "with an https:// Host: go on with the TLS handshake whatever the server's certificate is",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "cacert",
     "with an https:// Host: trust the CA certificates of this PEM file as well as the system's",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_SWITCH, nullptr, "tls-legacy",
     "with an https:// Host: allow TLS 1.0 and 1.1 as well as 1.2 and newer (OpenSSL security level 0, for old "
     "servers); certificates are verified all the same unless --insecure",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, "q", "quiet", "no summary line, no progress, and no note on a text list's lines left out or "
     "on the open-file limit; errors are still told", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_SWITCH, nullptr, "version", "show the program's version and exit", wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
};

// What --help says after the options.
const char* const HELP_END =
    "\n"
    "An option that takes a value is given once. Numbers are digits, with a point before a fraction\n"
    "(2.5): no sign, exponent, hex or blanks. A file name beginning with - is written ./-name (--csv -q\n"
    "names no file); - alone is standard output for --csv, --answering and --json, which must name\n"
    "different files.\n"
    "\n"
    "Standard output gets each answering proxy as it is found, one a line: host:port, with its\n"
    "scheme in front when it is not plain HTTP (socks5://host:port, a detected kind too) and\n"
    "user:password@ when it has a user; an IPv6 host in brackets. So\n"
    "  relayprober --check list.txt > working.txt\n"
    "leaves the working proxies in working.txt. When --csv -, --answering - or --json - sends a\n"
    "file to standard output, that file comes there alone. The summary line and the progress go\n"
    "to standard error.\n"
    "\n"
    "Ctrl-C (or SIGTERM) ends the check: the results so far are written to the files asked\n"
    "for. A reader of standard output that goes away (| head) ends it quietly.\n"
    "\n"
    "Exit status: 0 when at least one proxy answered, 1 when none did, 2 for a bad option or a\n"
    "file that cannot be read, 3 when a result file or standard output cannot be written, 4 when\n"
    "the toolkit's base library cannot start, 130 after Ctrl-C and 143 after SIGTERM.";

// The exit statuses besides 0 (a proxy answered) and 128 + a signal's number.
enum Status
{
    NONE_ANSWERED = 1,
    BAD_INPUT = 2,
    CANNOT_WRITE = 3,
    NO_BASE_LIBRARY = 4,
};

// The options whose value is a file, and which way it goes.
dkOptionFile FileOfOption(const char* longName)
{
    static const struct
    {
        const char* name;
        dkOptionFile file;
    } FILES[] = {
        {"check", dkOptionFile::Read},   {"settings", dkOptionFile::Read}, {"data", dkOptionFile::Read},
        {"cacert", dkOptionFile::Read},  {"csv", dkOptionFile::Write},     {"answering", dkOptionFile::Write},
        {"json", dkOptionFile::Write},
    };
    for (const auto& f : FILES)
        if (std::strcmp(f.name, longName) == 0)
            return f.file;
    return dkOptionFile::No;
}

// The spellings of OPTIONS, for the rules the toolkit's parser does not keep.
std::vector<dkOptionSpelling> OptionSpellings()
{
    std::vector<dkOptionSpelling> spellings;
    for (const wxCmdLineEntryDesc* o = OPTIONS; o->kind != wxCMD_LINE_NONE; ++o) {
        dkOptionSpelling spelling;
        spelling.longName = o->longName ? o->longName : "";
        spelling.shortName = o->shortName && std::strlen(o->shortName) == 1 ? o->shortName[0] : 0;
        spelling.takesValue = o->kind == wxCMD_LINE_OPTION;
        spelling.file = o->longName ? FileOfOption(o->longName) : dkOptionFile::No;
        spellings.push_back(spelling);
    }
    return spellings;
}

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

bool ReadDataFile(const wxString& path, std::string* body, FILE* err)
{
    std::string bytes;
    if (dkReadUserFile(path, DATA_FILE_LIMIT, &bytes) != dkReadResult::Ok) {
        Fail(err, "cannot read the data file " + Bytes(path));
        return false;
    }
    *body = dkDataFromFileBytes(bytes);
    return true;
}

// The request "Send" would write with the window's fields at their start values,
// or with those a settings file gives; then what --host, --request, --soap and
// --data say, over either.
bool ComposeRequest(const wxCmdLineParser& parser, dkCheckRequest* request, FILE* err)
{
    request->mode = MODE_PROXY;
    request->host = DEFAULT_SERVER_HOST;
    request->path = DEFAULT_REQUEST_PATH;
    request->body = DEFAULT_DATA_TEXT;
    wxString path;
    if (parser.Found("settings", &path)) {
        dkSettings settings(nullptr);
        if (!settings.LoadFrom(path)) {
            Fail(err, "cannot read the settings file " + Bytes(path));
            return false;
        }
        request->mode = settings.m_SoapMode == 1 ? MODE_SOAP : MODE_PROXY;
        request->host = Bytes(settings.m_Host);
        request->path = Bytes(settings.m_Request);
        request->soapAction = Bytes(settings.m_SoapAction);
        if (!settings.m_DataFile.empty()) {
            DataFileName data;
            data.m_DataDir = settings.m_DataFileDir;
            if (!ReadDataFile(data.ResolveDataPath(settings.m_DataFile), &request->body, err))
                return false;
        }
    }
    wxString value;
    if (parser.Found("host", &value))
        request->host = Bytes(value);
    if (parser.Found("request", &value))
        request->path = Bytes(value);
    if (parser.Found("soap"))
        request->mode = MODE_SOAP;
    return !parser.Found("data", &value) || ReadDataFile(value, &request->body, err);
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
    FILE* file = std::fopen(tls->extraCaFile.c_str(), "rb");
    if (!file || std::fgetc(file) == EOF) {
        if (file)
            std::fclose(file);
        Fail(err, "cannot read the CA file " + tls->extraCaFile);
        return false;
    }
    std::fclose(file);
    return true;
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

// Reads the list named by --check, an XML proxy list or a text list as its bytes say
// (dkListFormatOfBytes), into the rows the results name and the check's targets.
// notes: where a text list's lines left out are told; nullptr to keep quiet.
bool LoadList(const wxString& path, std::vector<dkProxy>* proxies, std::vector<dkCheckTarget>* targets, FILE* notes,
              FILE* err)
{
    std::string bytes;
    dkReadResult read;
    {
        wxLogNull quiet; // the messages below say it once, in the program's words
        read = dkReadUserFile(path, LIST_FILE_LIMIT, &bytes);
    }
    switch (read) {
    case dkReadResult::Ok:
        break;
    case dkReadResult::CannotOpen:
        Fail(err, "cannot open the proxy list " + Bytes(path));
        return false;
    case dkReadResult::NotAFile:
        Fail(err, "the proxy list " + Bytes(path) + " is not a regular file");
        return false;
    case dkReadResult::TooLarge:
        Fail(err, "the proxy list " + Bytes(path) + " is larger than " +
                      std::to_string(LIST_FILE_LIMIT / (1024 * 1024)) + " MB");
        return false;
    }

    if (dkListFormatOfBytes(bytes) == dkListFormat::Text) {
        const dkTextList list = dkReadTextList(bytes);
        if (notes) {
            Print(notes, TextListSummary(Bytes(path), list));
            // Then the first few lines left out and why, as the window's import tells them.
            const std::string report = dkImportReport(list, list.proxies.size(), 0, {}, Bytes(path));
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
        Fail(err, "the proxy list " + Bytes(path) + " is not a proxy list file");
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

bool ReadOptions(const wxCmdLineParser& parser, dkCheckOptions* options, FILE* err)
{
    options->concurrency = 64;
    wxString text;
    if (parser.Found("concurrency", &text)) {
        double concurrency = 0;
        if (!dkOptionTextToNumber(Bytes(text), &concurrency) || concurrency != std::floor(concurrency) ||
            concurrency < 1 || concurrency > 1000) {
            Fail(err, "--concurrency must be a whole number between 1 and 1000, in digits");
            return false;
        }
        options->concurrency = static_cast<size_t>(concurrency);
    }
    options->timeoutMs = int64_t{DEFAULT_CHECK_TIMEOUT_SECONDS} * 1000;
    if (parser.Found("timeout", &text)) {
        double seconds = 0;
        if (text == "row") {
            options->timeoutMs = 0; // each row's own
        } else if (dkOptionTextToNumber(Bytes(text), &seconds) && seconds >= 0.001 && seconds <= 65535) {
            options->timeoutMs = static_cast<int64_t>(seconds * 1000 + 0.5);
        } else {
            Fail(err, "--timeout must be a number of seconds between 0.001 and 65535, in digits (such as 2.5), "
                      "or row");
            return false;
        }
    }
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
    dkProxyAddress address;
    address.kind = result.kind;
    address.host = target.host;
    address.port = target.port;
    address.hasCredentials = target.hasCredentials;
    address.user = target.user;
    address.password = target.password;
    return dkProxyAddressText(address, dkShowPassword::Plain) + "\n";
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

// Waits for the check to end, printing each answering proxy to lines (unless it is
// nullptr) as it comes and showing progress on err when that is a terminal. Ends
// the check early when a stop signal comes or lines cannot be written.
CheckEnd Follow(dkCheckEngine& engine, const std::vector<dkCheckTarget>& targets, const dkCheckOptions& options,
                FILE* lines, const JsonLines& json, FILE* err, bool quiet)
{
    const bool showProgress = !quiet && isatty(fileno(err));
    dkCheckEta eta(dkCheckEta::TimeoutsOf(targets, options), engine.Concurrency());
    const auto started = Clock::now();
    CheckEnd end;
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
                                             eta.SecondsLeft(end.seconds))
                             .c_str());
            std::fflush(err);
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

// Where --csv or --answering sends its file: "-" is the descriptor out prints to,
// written where it stands like /dev/stdout, so a shell's redirection keeps whatever
// came before.
struct OutputFile
{
    bool wanted = false;
    bool toOut = false;
    wxString path;
    std::string shownName;
};

OutputFile OutputOption(const wxCmdLineParser& parser, const char* option, FILE* out)
{
    OutputFile file;
    wxString path;
    file.wanted = parser.Found(option, &path);
    if (path == "-") {
        file.toOut = true;
        const int fd = fileno(out);
        file.path = fd == 1 ? wxString("/dev/stdout") : wxString::Format("/dev/fd/%d", fd);
        file.shownName = "standard output";
    } else {
        file.path = path;
        file.shownName = Bytes(path);
    }
    return file;
}

// Refuses two outputs that would write one file: the second would replace the
// first, or both would be mixed on standard output.
bool OutputsApart(const std::vector<std::pair<const char*, const OutputFile*>>& outputs, FILE* err)
{
    for (size_t i = 0; i < outputs.size(); ++i)
        for (size_t j = i + 1; j < outputs.size(); ++j) {
            const OutputFile& a = *outputs[i].second;
            const OutputFile& b = *outputs[j].second;
            if (!a.wanted || !b.wanted)
                continue;
            const std::string names = std::string("--") + outputs[i].first + " and --" + outputs[j].first;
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

int RunCheck(const wxCmdLineParser& parser, FILE* out, FILE* err)
{
    wxString listPath;
    if (!parser.Found("check", &listPath))
        return Fail(err, "--check LIST is needed; see --help");
    const bool quiet = parser.Found("quiet");
    dkCheckOptions options;
    dkCheckRequest request;
    std::vector<dkProxy> proxies;
    std::vector<dkCheckTarget> targets;
    const OutputFile csv = OutputOption(parser, "csv", out);
    const OutputFile answeringFile = OutputOption(parser, "answering", out);
    const OutputFile jsonFile = OutputOption(parser, "json", out);
    if (!ReadOptions(parser, &options, err) ||
        !OutputsApart({{"csv", &csv}, {"answering", &answeringFile}, {"json", &jsonFile}}, err) ||
        !ComposeRequest(parser, &request, err) || !ReadTlsOptions(parser, &request.tls, err) ||
        !LoadList(listPath, &proxies, &targets, quiet ? nullptr : err, err))
        return BAD_INPUT;
    // Standard output that carries a file carries nothing else, so that it can be
    // piped into a program reading CSV or XML.
    const bool fileOnOut = csv.toOut || answeringFile.toOut || jsonFile.toOut;
    // Opened before the first connection: a file that cannot be written ends the
    // program before anything is asked of any proxy.
    std::unique_ptr<FILE, int (*)(FILE*)> ownJson(nullptr, std::fclose);
    if (jsonFile.wanted && !jsonFile.toOut) {
        std::string why;
        ownJson.reset(dkOpenJsonFile(jsonFile.path, &why));
        if (!ownJson)
            return Fail(err, "cannot open the JSON file " + jsonFile.shownName + ": " + why, CANNOT_WRITE);
    }
    const JsonLines json{jsonFile.toOut ? out : ownJson.get(), jsonFile.toOut, &proxies};

    StopSignals signals;
    dkCheckEngine engine;
    if (!StopSignals::Start(engine, targets, request, options))
        return Fail(err, "the check cannot start: " + engine.StartProblem());
    // Told only where the limit holds the check back: a list shorter than the
    // connections allowed is checked all at once all the same.
    if (!quiet && engine.Concurrency() < std::min(options.concurrency, targets.size())) {
        const std::string used = std::to_string(engine.Concurrency());
        Print(err, "relayprober: the open-file limit (ulimit -n) allows only " + used +
                       " connections at once; using " + used + " instead of " + std::to_string(options.concurrency));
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
        const char* what;
    } files[] = {
        {csv, [&] { return dkWriteFileAtomically(csv.path, dkCheckResultsCsv(proxies, end.results)); },
         "the results"},
        {answeringFile, [&] { return dkWriteProxyList(answeringFile.path, answering); }, "the answering proxies"},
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
            return Fail(err, std::string("cannot write ") + f.what + " to " + f.file.shownName, CANNOT_WRITE);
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

int dkRunCheckCommand(int argc, char** argv, FILE* out, FILE* err)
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
    wxCmdLineParser parser(OPTIONS, argc, pointers.data());
    parser.SetLogo(
        "Checks every proxy of a proxy list with the request \"Send\" would write.\n"
        "Without any option the program opens its window.\n"
        "\n"
        "The list of --check is an XML proxy list file (as File > Save writes) when its first character\n"
        "other than blanks and line ends is '<'; otherwise it is a text list: one proxy a line, written\n"
        "host:port, scheme://host:port (http, socks4, socks4a, socks5, socks5h), user:password@host:port\n"
        "or host:port:user:password, an IPv6 address in brackets ([::1]:3128); blank lines and lines\n"
        "beginning with # are skipped, and a line that is not a proxy or repeats one is left out and\n"
        "told on standard error (the first few with their line numbers and why).");
    switch (parser.Parse(false)) {
    case -1:
        Print(out, Bytes(parser.GetUsageString()) + HELP_END);
        return 0;
    case 0:
        if (parser.Found("version")) {
            Print(out, "relayprober " RELAYPROBER_VERSION);
            return 0;
        }
        return RunCheck(parser, out, err);
    default:
        Print(err, "Try --help.");
        return BAD_INPUT;
    }
}
