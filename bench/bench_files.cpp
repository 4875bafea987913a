/*
 * Generates benchmark input as strings whose bytes depend only on the arguments, and stores such
 * strings on disk. Both XML lists come from one builder, while the text list repeats its address
 * and port arithmetic; the two formulas must change together or the lists stop naming the same
 * proxies. The peak memory reading stands apart from the rest.
 */
#include "bench_files.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

// loopbackPort 0: the addresses of dkBenchListFile.
std::string ListFile(int n, int loopbackPort)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    if (n <= 0)
        return text + "<ProxyList/>\n";
    text.reserve(static_cast<size_t>(n) * 170 + 100);
    text += "<ProxyList>\n";
    char entry[256];
    for (int i = 0; i < n; ++i) {
        char address[32];
        if (i == n - 1 || loopbackPort > 0)
            snprintf(address, sizeof address, "%s", BENCH_LAST_ADDRESS);
        else
            snprintf(address, sizeof address, "10.%d.%d.%d", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        snprintf(entry, sizeof entry,
                 "  <Proxy>\n    <IpNr>%s</IpNr>\n    <Port>%d</Port>\n    <Name>relay-%d</Name>\n"
                 "    <Timeout>%d</Timeout>\n    <KeepAlive>%d</KeepAlive>\n  </Proxy>\n",
                 address, loopbackPort > 0 ? loopbackPort : 3128 + i % 5000, i, 20 + i % 60, 300 + i % 700);
        text += entry;
    }
    return text + "</ProxyList>\n";
}

} // namespace

std::string dkBenchListFile(int n)
{
    return ListFile(n, 0);
}

std::string dkBenchLoopbackListFile(int n, int port)
{
    // A port of 0 or less would select the 10.x.y.z form instead.
    return ListFile(n, port);
}

std::string dkBenchTextList(int n)
{
    std::string text;
    text.reserve(static_cast<size_t>(n > 0 ? n : 0) * 20);
    char line[64];
    for (int i = 0; i < n; ++i) {
        if (i == n - 1)
            snprintf(line, sizeof line, "%s:%d\n", BENCH_LAST_ADDRESS, 3128 + i % 5000);
        else
            snprintf(line, sizeof line, "10.%d.%d.%d:%d\n", (i >> 16) & 255, (i >> 8) & 255, i & 255, 3128 + i % 5000);
        text += line;
    }
    return text;
}

std::string dkBenchDataFile(size_t size)
{
    std::string bytes;
    bytes.reserve(size);
    char line[128];
    for (unsigned n = 0; bytes.size() < size; ++n) {
        // 100 bytes a line with its CR LF.
        snprintf(line, sizeof line, "Nr=%08u&Daten=%s\r\n", n,
                 "QWERTZUIOPASDFGHJKLYXCVBNMqwertzuiopasdfghjklyxcvbnm0123456789QWERTZUIOPASDFGHJK");
        bytes += line;
    }
    // The loop overshoots by up to 99 bytes: for size 250 it builds 300 and 50 are cut here.
    bytes.resize(size);
    // A cut line still ends the file with a line end.
    if (size >= 2) {
        bytes[size - 2] = '\r';
        bytes[size - 1] = '\n';
    }
    return bytes;
}

bool dkBenchWriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open or write leaves the stream's error state set, so this one test covers them as
    // well as the flush.
    return static_cast<bool>(out.flush());
}

long dkPeakRssKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    // In "VmHWM:   1234 kB" stol skips the blanks and stops before the unit, giving 1234.
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}
