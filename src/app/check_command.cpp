#include "app/check_command.h"

#include "app/byte_text.h"
#include "app/safe_file.h"
#include "exchange/check_engine.h"
#include "exchange/check_report.h"
#include "exchange/defaults.h"
#include "proxies/proxy_file.h"
#include "proxies/text_list.h"
#include "request/data_file.h"
#include "request/settings.h"
#include "request/soap_data.h"

#include <wx/cmdline.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgout.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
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
    {wxCMD_LINE_OPTION, nullptr, "concurrency", "how many proxies at once, 1 to 1000 (default 64)",
     wxCMD_LINE_VAL_NUMBER, 0},
    {wxCMD_LINE_OPTION, nullptr, "timeout", "one time-out in seconds for every proxy (default: each proxy's own)",
     wxCMD_LINE_VAL_DOUBLE, 0},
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
    {wxCMD_LINE_SWITCH, nullptr, "insecure",
     "with an https:// Host: go on with the TLS handshake whatever the server's certificate is",
     wxCMD_LINE_VAL_NONE, 0},
    {wxCMD_LINE_OPTION, nullptr, "cacert",
     "with an https:// Host: trust the CA certificates of this PEM file as well as the system's",
     wxCMD_LINE_VAL_STRING, 0},
    {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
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

int Fail(FILE* err, const std::string& message, int status = 2)
{
    Print(err, "relayprober: " + message);
    return status;
}

std::string Bytes(const wxString& text) { return dkTextToBytes(text); }

// The request "Send" would write with the window's fields at their start values,
// or with those a settings file gives.
bool ComposeRequest(const wxCmdLineParser& parser, dkCheckRequest* request, FILE* err)
{
    request->mode = MODE_PROXY;
    request->host = DEFAULT_SERVER_HOST;
    request->path = DEFAULT_REQUEST_PATH;
    request->body = DEFAULT_DATA_TEXT;
    wxString path;
    if (!parser.Found("settings", &path))
        return true;
    dkSettings settings(nullptr);
    if (!settings.LoadFrom(path)) {
        Fail(err, "cannot read the settings file " + Bytes(path));
        return false;
    }
    request->mode = settings.m_SoapMode == 1 ? MODE_SOAP : MODE_PROXY;
    request->host = Bytes(settings.m_Host);
    request->path = Bytes(settings.m_Request);
    request->soapAction = Bytes(settings.m_SoapAction);
    if (settings.m_DataFile.empty())
        return true;
    DataFileName data;
    data.m_DataDir = settings.m_DataFileDir;
    const wxString dataPath = data.ResolveDataPath(settings.m_DataFile);
    std::string bytes;
    if (dkReadUserFile(dataPath, DATA_FILE_LIMIT, &bytes) != dkReadResult::Ok) {
        Fail(err, "cannot read the data file " + Bytes(dataPath));
        return false;
    }
    request->body = dkDataFromFileBytes(bytes);
    return true;
}

// How TLS is spoken when the Host asks for HTTPS.
bool ReadTlsOptions(const wxCmdLineParser& parser, dkTlsOptions* tls, FILE* err)
{
    tls->verify = parser.Found("insecure") ? dkTlsVerify::Off : dkTlsVerify::Peer;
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
bool LoadList(const wxString& path, std::vector<dkProxy>* proxies, std::vector<dkCheckTarget>* targets, FILE* err)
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
        Print(err, TextListSummary(Bytes(path), list));
        // Then the first few lines left out and why, as the window's import tells them.
        const std::string report = dkImportReport(list, list.proxies.size(), 0, {}, Bytes(path));
        for (size_t start = 0; start < report.size();) {
            const size_t end = std::min(report.find('\n', start), report.size());
            if (report.compare(start, 5, "line ") == 0)
                Print(err, "  " + report.substr(start, end - start));
            start = end + 1;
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
    long concurrency = 64;
    if (parser.Found("concurrency", &concurrency) && (concurrency < 1 || concurrency > 1000)) {
        Fail(err, "--concurrency must be between 1 and 1000");
        return false;
    }
    options->concurrency = static_cast<size_t>(concurrency);
    double seconds = 0;
    if (parser.Found("timeout", &seconds)) {
        if (!(seconds >= 0.001 && seconds <= 65535)) {
            Fail(err, "--timeout must be a number of seconds between 0.001 and 65535");
            return false;
        }
        options->timeoutMs = static_cast<int64_t>(seconds * 1000 + 0.5);
    }
    wxString expect;
    if (parser.Found("expect", &expect))
        options->expect = Bytes(expect);
    options->detectKind = parser.Found("detect-kind");
    options->keepReplies = false;
    return true;
}

// Waits for the check to end, showing progress on a terminal.
std::vector<dkCheckResult> Follow(dkCheckEngine& engine, size_t total, FILE* err, double* seconds)
{
    const bool showProgress = isatty(fileno(err));
    const auto started = Clock::now();
    std::vector<dkCheckResult> results;
    size_t answered = 0;
    bool ended = false;
    while (!ended) {
        engine.WaitForResults(std::chrono::milliseconds(250));
        const size_t before = results.size();
        ended = engine.TakeResults(&results);
        for (size_t i = before; i < results.size(); ++i)
            answered += dkVerdictIsAnswering(results[i].verdict);
        *seconds = std::chrono::duration<double>(Clock::now() - started).count();
        if (showProgress) {
            std::fprintf(err, "\r%s\x1b[K", dkCheckProgressText(results.size(), total, answered, *seconds).c_str());
            std::fflush(err);
        }
    }
    if (showProgress)
        std::fputc('\n', err);
    engine.Stop();
    std::sort(results.begin(), results.end(),
              [](const dkCheckResult& a, const dkCheckResult& b) { return a.index < b.index; });
    return results;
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

int RunCheck(const wxCmdLineParser& parser, FILE* out, FILE* err)
{
    wxString listPath;
    if (!parser.Found("check", &listPath))
        return Fail(err, "--check LIST is needed; see --help");
    dkCheckOptions options;
    dkCheckRequest request;
    std::vector<dkProxy> proxies;
    std::vector<dkCheckTarget> targets;
    if (!ReadOptions(parser, &options, err) || !ComposeRequest(parser, &request, err) ||
        !ReadTlsOptions(parser, &request.tls, err) || !LoadList(listPath, &proxies, &targets, err))
        return 2;
    const OutputFile csv = OutputOption(parser, "csv", out);
    const OutputFile answeringFile = OutputOption(parser, "answering", out);

    dkCheckEngine engine;
    if (!engine.Start(std::move(targets), request, options))
        return Fail(err, "the check cannot start: " + engine.StartProblem());
    double seconds = 0;
    const std::vector<dkCheckResult> results = Follow(engine, proxies.size(), err, &seconds);

    const std::vector<dkProxy> answering = dkAnsweringProxies(proxies, results);
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f s", seconds);
    // Standard output that carries a file carries nothing else, so that it can be
    // piped into a program reading CSV or XML.
    const bool fileOnOut = csv.toOut || answeringFile.toOut;
    Print(fileOnOut ? err : out, dkCheckProgressText(results.size(), proxies.size(), answering.size(), seconds) +
                                     " \xC2\xB7 " + elapsed);
    // The files are written to the descriptor beneath out: nothing of out's may
    // still wait in its buffer.
    std::fflush(out);

    if (csv.wanted && !dkWriteFileAtomically(csv.path, dkCheckResultsCsv(proxies, results)))
        return Fail(err, "cannot write the results to " + csv.shownName, 3);
    if (answeringFile.wanted && !dkWriteProxyList(answeringFile.path, answering))
        return Fail(err, "cannot write the answering proxies to " + answeringFile.shownName, 3);
    return 0;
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
        return Fail(err, "cannot start the toolkit's base library", 1);
    // Arguments are bytes: read them as the program reads all bytes, so that text
    // which is not UTF-8 reaches the request unchanged.
    std::vector<std::wstring> wide;
    for (int i = 0; i < argc; ++i)
        wide.push_back(dkBytesToText(argv[i]).ToStdWstring());
    std::vector<wchar_t*> pointers;
    for (std::wstring& arg : wide)
        pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);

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
        Print(out, Bytes(parser.GetUsageString()));
        return 0;
    case 0:
        return RunCheck(parser, out, err);
    default:
        Print(err, "Try --help.");
        return 2;
    }
}
