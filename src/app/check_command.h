#pragma once

#include <cstdio>

// The program's command line: "--check LIST.xml" checks a proxy list without a
// window and without an X server; "--help" lists the options. Both run on the
// toolkit's base library alone, so they must be recognised before anything starts
// the graphical toolkit.

// True when argv holds any argument: the window takes none, so the command line
// runs the check, shows the options or reports what is wrong with them.
bool dkWantsCommandLine(int argc, char** argv);

// Runs the command line and returns the exit status: 0 when the check ran (or the
// help was shown), 2 for a bad option or a file that cannot be read, 3 when a
// result file cannot be written. The help and the summary line go to out; progress
// (when err is a terminal) and error messages go to err. "-" as the file of --csv or
// --answering writes that file to out's descriptor, and the summary line then goes
// to err.
int dkRunCheckCommand(int argc, char** argv, FILE* out, FILE* err);
