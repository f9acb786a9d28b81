#include "service_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the service has gone; what it read is what counts
        }
        done += static_cast<size_t>(n);
    }
}

// Reads both pipes until both are closed.
void drain(int out_fd, int err_fd, std::string* out, std::string* err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

std::vector<std::string> split_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t nl = out.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(out.substr(start));
            break;
        }
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

struct models_dir {
    std::string path;
    models_dir() {
        char tmpl[] = "/tmp/korvane-embed-models-XXXXXX";
        if (!::mkdtemp(tmpl)) fail("mkdtemp");
        path = tmpl;
        const std::string cmd = std::string(MAKE_TEST_MODELS_PATH) + " " + path;
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-models failed");
    }
    ~models_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

service_run run_service(const std::string& input, const std::vector<std::string>& extra_env) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) || ::pipe2(out_pipe, O_CLOEXEC) ||
        ::pipe2(err_pipe, O_CLOEXEC)) {
        fail("pipe2");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

    // An extra entry replaces the inherited one of the same name.
    std::vector<std::string> env_strings(extra_env.begin(), extra_env.end());
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const std::string& x : extra_env) replaced = replaced || x.rfind(name, 0) == 0;
        if (!replaced) env_strings.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(KORVANE_EMBED_PATH), nullptr};

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, KORVANE_EMBED_PATH, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        errno = rc;
        fail("posix_spawn");
    }

    // SIGPIPE would end the test if the service stops reading early; it is reported as EPIPE.
    std::thread writer([fd = in_pipe[1], &input] {
        write_all(fd, input);
        ::close(fd);
    });
    service_run run;
    drain(out_pipe[0], err_pipe[0], &run.out, &run.err);
    writer.join();
    int wstatus = 0;
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.lines = split_lines(run.out);
    return run;
}

service_run run_traced(const std::string& input, std::vector<std::string>* trace) {
    char tmpl[] = "/tmp/korvane-embed-trace-XXXXXX";
    const int fd = ::mkstemp(tmpl);
    if (fd < 0) fail("mkstemp");
    ::close(fd);
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer runtime in the load order.
    const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                     (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    service_run run = run_service(input, {std::string("LD_PRELOAD=") + CALL_TRACE_PATH,
                                          std::string("KORVANE_CALL_TRACE=") + tmpl,
                                          asan_options});
    std::ifstream in(tmpl);
    trace->clear();
    for (std::string line; std::getline(in, line);) trace->push_back(line);
    ::unlink(tmpl);
    return run;
}

const std::string& test_models_dir() {
    static const models_dir dir;
    return dir.path;
}

std::string model_path(const std::string& name) { return test_models_dir() + "/" + name; }

std::string init_line(const std::string& model, const std::string& extra) {
    return "{\"op\":\"init\",\"text\":\"" + model_path(model) + "\"" + extra + "}\n";
}

std::vector<float> decode_vectors(const std::string& base64) {
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : base64) {
        if (c == '=') break;
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) throw std::runtime_error("not base64");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    if (bytes.size() % sizeof(float) != 0) throw std::runtime_error("not whole floats");
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), bytes.size());
    return floats;
}
