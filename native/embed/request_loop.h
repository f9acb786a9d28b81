// The request loop: one JSON line in, at most one JSON line out, strictly in order.
#pragma once

#include <cstdio>
#include <string_view>

#include "embed_engine.h"

struct embed_service {
    engine_ptr engine;           // the current engine, or none
    bool gpu_available = false;  // a GPU or integrated GPU device exists
};

// Handles one line (without its "\n"). Returns false when the line asks the service to end.
bool handle_line(embed_service& service, std::string_view line);

// Reads and handles lines until "quit", the end of input or a read error, then releases the
// current engine.
void run_request_loop(embed_service& service, FILE* in);
