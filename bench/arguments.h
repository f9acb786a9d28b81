// The benchmarks' command lines: at most one number. Anything else (a second argument, text that is
// not a number, a number out of range, --help) prints the usage line on standard error and exits with
// status 64, the status of a usage error.
#pragma once

// argv[1] as a whole number from 1 up (a count of rounds); fallback without it.
int count_argument(int argc, char** argv, const char* usage, int fallback);

// argv[1] as a number of seconds above 0 and at most max; fallback without it.
double seconds_argument(int argc, char** argv, const char* usage, double fallback, double max);

// No argument at all.
void no_arguments(int argc, const char* usage);
