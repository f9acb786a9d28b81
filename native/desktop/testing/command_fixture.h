// Test helper: runs a command handler in process against a described world and returns the
// lines it wrote to standard output. Leaves the registry empty afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serve.h"

class CommandTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;
  // Replaces the world; `patch` is merged into the default test desktop.
  void load(const char* patch);
  // Runs the handler with a request made of `cmd`, id 1 and `args` (a JSON object text) and
  // returns its one answer.
  JSONValue run(const char* cmd, const JSONValue& args);
  // The outcome of `cmd` with `args` where `key` is set to `value`, or left out when `value` is
  // kAbsent.
  std::string outcomeWith(const char* cmd, JSONValue args, const char* key, const JSONValue& value);
  // Creates a display and returns its id (0 when the answer was a failure).
  uint32_t create(const JSONValue& args);
  CGPoint origin(CGDirectDisplayID id);
  uint32_t serialOf(CGDirectDisplayID id);
  int heldAssertions(const char* type);
};

// Stands for a key left out of a request.
inline const JSONValue kAbsent(JSONValue::value_t::discarded);

// The error code and message of a failed answer, "ok" for a success.
std::string outcome(const JSONValue& answer);
