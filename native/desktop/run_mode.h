// The run mode: starts one program with the responsibility for it disclaimed, forwards SIGTERM,
// SIGINT and SIGHUP to it, and exits with a status that mirrors its end.
#pragma once

// argv[1] is "run"; returns the process's exit status.
int runMain(int argc, char** argv);
