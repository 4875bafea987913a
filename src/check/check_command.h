#pragma once

#include <cstdio>

// The program's command line: "--check LIST.xml" checks a proxy list without a
// window and without an X server; "--help" lists the options, "--version" says the
// version. They run on the toolkit's base library alone, so they must be recognised
// before anything starts the graphical toolkit.

// True when argv holds any argument: the window takes none, so the command line
// runs the check, shows the options or reports what is wrong with them.
bool dkWantsCommandLine(int argc, char** argv);

// Runs the command line and returns the exit status: 0 when at least one proxy
// answered (or the help or the version was shown), 1 when none did, 2 for a bad
// option or a file that cannot be read, 3 when a result file or out cannot be
// written, 4 when the toolkit's base library cannot start, and 128 + the signal's
// number when Ctrl-C (SIGINT) or SIGTERM ended the check, after the results so far
// were written. Each answering proxy goes to out as a line as soon as it is found;
// the summary line, progress (on a terminal one line kept up to date, elsewhere a line
// every 10 s) and error messages go to err.
// "-" as the file of --csv or --answering writes that file to out's descriptor, and
// out then carries that file alone. "--check -" reads the list from in. Every output
// is opened before the first connection: one that cannot be ends the program with
// status 3 at once. A reader of out that goes away ends the check quietly, with the
// status it would have had.
int dkRunCheckCommand(int argc, char** argv, FILE* out, FILE* err, FILE* in = stdin);
