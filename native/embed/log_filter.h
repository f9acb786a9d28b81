// Routing of llama.cpp's, ggml's and mtmd's log output: warnings and errors reach standard
// error unchanged, information and debug output is dropped, and a continuation piece follows
// the message it continues.
#pragma once

#include "ggml.h"

void log_to_stderr(ggml_log_level level, const char* text, void* user_data);
