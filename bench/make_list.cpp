// Writes the proxy list files the start-up benchmarks read:
//   bench_make_list N PATH

#include "bench_files.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s N PATH\n", argv[0]);
        return 2;
    }
    return dkBenchWriteFile(argv[2], dkBenchListFile(atoi(argv[1]))) ? 0 : 1;
}
