#include "support/file_bytes.h"
#include "support/private_network.h"

#include <gtest/gtest.h>

#include <wx/filename.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string DOT = "\xC2\xB7";

std::vector<std::string> LinesOf(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// A list of proxies that never answer the connect, checked by the program with its
// standard error in a file, as in a CI job's log: the connect time-out ends every row
// long before the whole time-out; the progress comes as one line after 10 s, whose
// estimate knows the rows end at their connect time-out, not at their time-out; -q
// leaves standard error empty.
TEST(CheckCommandPace, SilentProxiesEndAtTheConnectTimeOutAndTheLogGetsAProgressLine)
{
    char pattern[] = "/tmp/relayprober-pace-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    std::string rows;
    for (int host = 1; host <= 20; ++host)
        rows += "127.0.0." + std::to_string(host) + ":" + std::to_string(SILENT_PORT) + "\n";
    dkTestFiles::Write(dir + "/silent.txt", rows);

    const dkChildReport report = dkRunWithSilentPort([&dir] {
        const std::string run = std::string("env -u DISPLAY -u WAYLAND_DISPLAY ") + RELAYPROBER_PROGRAM +
                                " --check " + dir + "/silent.txt --host proxy-check.test --timeout 30 --connect-timeout 10.5 --csv " +
                                dir;
        const std::string both =
            "(" + run + "/told.csv 2>" + dir + "/told.err & " + run + "/quiet.csv -q 2>" + dir + "/quiet.err & wait)";
        const auto started = Clock::now();
        if (std::system(both.c_str()) != 0)
            return std::string("the program did not run");
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::string failures;
        if (seconds > 13)
            failures += "the checks took " + std::to_string(seconds) + " s\n";
        const std::string told = dkTestFiles::Read(dir + "/told.err");
        const std::vector<std::string> lines = LinesOf(told);
        // What the list held, the progress line, the summary.
        if (lines.size() != 3 || lines[0].rfind("text list ", 0) != 0 ||
            lines[1] != "0 of 20 checked " + DOT + " 0 answered " + DOT + " about 1 s left" ||
            lines[2].rfind("20 of 20 checked " + DOT + " 0 answered " + DOT + " 10.", 0) != 0)
            failures += "standard error:\n" + told;
        if (told.find('\r') != std::string::npos || told.find('\x1b') != std::string::npos)
            failures += "a terminal's progress line in a file\n";
        const std::string quiet = dkTestFiles::Read(dir + "/quiet.err");
        if (!quiet.empty())
            failures += "standard error with -q:\n" + quiet;
        const std::string csv = dkTestFiles::Read(dir + "/told.csv");
        const std::string verdict = "no answer to the connect within the time-out,no answer within the connect "
                                    "time-out of 10.5 s,";
        size_t found = 0;
        for (size_t at = csv.find(verdict); at != std::string::npos; at = csv.find(verdict, at + 1))
            ++found;
        if (found != 20)
            failures += std::to_string(found) + " rows of 20 ended at the connect time-out:\n" + csv;
        return failures;
    });
    wxFileName::Rmdir(dir, wxPATH_RMDIR_RECURSIVE);
    if (report.code == 2)
        GTEST_SKIP() << report.message;
    EXPECT_EQ(report.code, 0) << report.message;
}

} // namespace
