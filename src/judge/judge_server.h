#pragma once

#include <cstdio>

// The judge: "--judge [ADDRESS:]PORT" answers every HTTP request with what it saw of
// it (see wire/judge_answer.h), without a window, until Ctrl-C or SIGTERM.
// "--judge-https [ADDRESS:]PORT --judge-cert FILE --judge-key FILE" serves HTTPS on
// a second port as well.

// True when argv asks for the judge (any of its options), which the check's command
// line does not read.
bool dkWantsJudge(int argc, char** argv);

// Runs the judge and returns the exit status: 0 after a clean stop (SIGINT,
// SIGTERM), 2 for a bad option or a certificate or key that cannot be used, 3 when a
// port cannot be listened on. The URLs served go to out first, then a count line a
// minute; errors go to err.
int dkRunJudge(int argc, char** argv, FILE* out, FILE* err);
