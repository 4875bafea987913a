#pragma once

#include <cstddef>
#include <string>

// The files the benchmarks work on, made the same way for every run.

// A proxy list file of n entries laid out as the program writes it. The addresses are
// 10.x.y.z text, never contacted; the last entry is 127.0.0.1, so that marking the
// loopback peer's row searches the whole list.
std::string dkBenchListFile(int n);
// The same layout with every entry at 127.0.0.1 on that port: a check of this list
// contacts loopback only.
std::string dkBenchLoopbackListFile(int n, int port);
inline constexpr const char* BENCH_LAST_ADDRESS = "127.0.0.1";
// The same n proxies as a text list: one "address:port" a line, LF after each.
std::string dkBenchTextList(int n);

// A data file of exactly `size` bytes: form-encoded text lines ended by CR LF, as the
// program saves its Data page.
std::string dkBenchDataFile(size_t size);

bool dkBenchWriteFile(const std::string& path, const std::string& bytes);

// The peak resident memory of this process so far (VmHWM), in kB; -1 when unknown.
long dkPeakRssKb();
