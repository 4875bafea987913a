// Writes the proxy list files the start-up and memory benchmarks read:
//   bench_make_list N PATH [PORT]
// With PORT, every entry is 127.0.0.1 on that port: a list to check from the command
// line that contacts loopback only.

#include "bench_files.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: %s N PATH [PORT]\n", argv[0]);
        return 2;
    }
    const int port = argc == 4 ? atoi(argv[3]) : 0;
    if (argc == 4 && (port <= 0 || port > 65535)) {
        fprintf(stderr, "%s: not a port: %s\n", argv[0], argv[3]);
        return 2;
    }
    return dkBenchWriteFile(argv[2], port ? dkBenchLoopbackListFile(atoi(argv[1]), port) : dkBenchListFile(atoi(argv[1]))) ? 0 : 1;
}
