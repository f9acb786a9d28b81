// Drives the real korvane-embed binary through pipes for the tests: the whole standard input is
// written, then closed, and everything the service writes is collected until it exits.
#pragma once

#include <string>
#include <vector>

struct service_run {
    std::string out;                 // standard output as written
    std::vector<std::string> lines;  // out split at "\n" (a last piece without "\n" included)
    std::string err;                 // standard error
    int status = -1;                 // exit status, or 128 + signal
};

// extra_env holds "NAME=value" entries added to the current environment.
service_run run_service(const std::string& input, const std::vector<std::string>& extra_env = {});

// Runs korvane-embed with its address space limited to kilobytes (as "ulimit -v" does).
service_run run_service_limited(const std::string& input, long kilobytes);

// Runs korvane-embed with the call trace library preloaded; trace receives one line per traced
// call, its name first: "llama_process <sequences> <entries> <result>" for an encode, the bare
// name for a load or a free of the engine's objects.
service_run run_traced(const std::string& input, std::vector<std::string>* trace);

// Directory holding the models of make-test-models, written once per test process and removed
// at its exit.
const std::string& test_models_dir();
std::string model_path(const std::string& name);  // test_models_dir() + "/" + name

// The standard "init" line for a test model, with extra JSON members appended when given.
std::string init_line(const std::string& model, const std::string& extra = "");

// Decodes standard base64 into floats (the vectors of a reply).
std::vector<float> decode_vectors(const std::string& base64);
