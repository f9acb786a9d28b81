// Drives the real korvane-embed binary one request at a time, so that a test can look at the
// running process between replies. Standard error is passed through to the test's own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "testing/child_process.h"

class service_session {
public:
    // input_fd, when given, becomes the service's standard input (the caller keeps its own
    // copy); request() then cannot be used, only read_reply().
    explicit service_session(int input_fd = -1);
    ~service_session();
    service_session(const service_session&) = delete;
    service_session& operator=(const service_session&) = delete;

    // Writes line and its "\n", then reads one reply line (without "\n"); empty at end of output.
    std::string request(const std::string& line);
    // Reads one reply line (without "\n"); empty at end of output.
    std::string read_reply();
    // Closes standard input and returns the exit status (128 + signal when killed).
    int finish();
    pid_t pid() const { return child_.pid(); }

private:
    ChildProcess child_;
    bool finished_ = false;
    int status_ = -1;
};

// The processes whose parent is pid, read from /proc.
std::vector<pid_t> child_processes(pid_t pid);
