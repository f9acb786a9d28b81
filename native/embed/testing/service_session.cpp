#include "service_session.h"

#include <dirent.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Long enough for the slowest sanitizer build to answer; a reply not there by then reads as the
// end of output.
constexpr double kReplyLimitSeconds = 240;

// Standard error goes where the test's own goes.
ChildOptions options(int input_fd) {
    ChildOptions options;
    options.input = input_fd;
    options.pipeError = false;
    return options;
}

}  // namespace

service_session::service_session(int input_fd) : child_({KORVANE_EMBED_PATH}, options(input_fd)) {}

service_session::~service_session() { finish(); }

std::string service_session::request(const std::string& line) {
    if (!child_.write(line + "\n")) return {};
    return read_reply();
}

std::string service_session::read_reply() { return child_.readLine(kReplyLimitSeconds).value_or(""); }

int service_session::finish() {
    if (finished_) return status_;
    finished_ = true;
    child_.closeInput();
    status_ = child_.exitStatus(kReplyLimitSeconds);
    if (status_ == -1) {
        child_.sendSignal(SIGKILL);
        status_ = child_.exitStatus();
    }
    return status_;
}

std::vector<pid_t> child_processes(pid_t pid) {
    std::vector<pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = ::readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The command name may hold anything; the fields after it start at its last ')'.
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(text.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        if (fields >> state >> parent && parent == pid) children.push_back(std::atoi(entry->d_name));
    }
    ::closedir(proc);
    return children;
}
