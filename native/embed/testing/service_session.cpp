#include "service_session.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

service_session::service_session(int input_fd) {
    int in_pipe[2] = {input_fd, -1}, out_pipe[2];
    if ((input_fd < 0 && ::pipe2(in_pipe, O_CLOEXEC)) || ::pipe2(out_pipe, O_CLOEXEC)) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    char* argv[] = {const_cast<char*>(KORVANE_EMBED_PATH), nullptr};
    const int rc = ::posix_spawn(&pid_, KORVANE_EMBED_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input_fd < 0) ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_ = ::fdopen(out_pipe[0], "r");
    if (rc != 0 || !out_) {
        throw std::runtime_error(std::string("starting korvane-embed: ") + std::strerror(rc ? rc : errno));
    }
}

service_session::~service_session() { finish(); }

std::string service_session::request(const std::string& line) {
    const std::string data = line + "\n";
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(in_fd_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {};
        done += static_cast<size_t>(n);
    }
    return read_reply();
}

std::string service_session::read_reply() {
    char* buf = nullptr;
    size_t cap = 0;
    const ssize_t n = ::getline(&buf, &cap, out_);
    std::string reply = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    std::free(buf);
    if (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
}

int service_session::finish() {
    if (pid_ < 0) return status_;
    if (in_fd_ >= 0) ::close(in_fd_);
    int wstatus = 0;
    while (::waitpid(pid_, &wstatus, 0) < 0 && errno == EINTR) {}
    std::fclose(out_);
    pid_ = -1;
    status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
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
