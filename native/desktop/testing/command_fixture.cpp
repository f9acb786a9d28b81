/*
 * Runs command handlers in process for tests. Each test starts from the default desktop,
 * optionally merged with a patch, and runs one handler with standard output captured. Every
 * complete output line is parsed as one JSON answer. TearDown removes every display still in gOurs
 * and clears gQuit, so no display created by one test is left for the next.
 */
#include "testing/command_fixture.h"

#include <unistd.h>

#include "CoreGraphics/display_services.h"
#include "IOKit/power_assertions.h"
#include "create_command.h"
#include "destroy_command.h"
#include "our_displays.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "testing/output_capture.h"
#include "window_hit_test.h"

using platform::world;

namespace {

// Main display 1 (1440 x 900 HiDPI) at the origin and display 2 (1920 x 1080) to its right;
// short delays keep the common paths fast.
const char* const kDesk = R"({
  "displays": [
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]},
    {"id": 2, "bounds": {"x": 1440, "y": -100}, "modes": [{"width": 1920, "height": 1080}]}],
  "delays": {"appearMs": 30, "vanishMs": 20}
})";

// Splits the capture on "\n" and parses each complete line; trailing text with no newline is
// dropped.
JSONValue capture(const std::function<void()>& body) {
  const std::string text = captureOutput(STDOUT_FILENO, body);
  JSONValue answers = JSONValue::array();
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    answers.push_back(JSONValue::parse(text.substr(start, nl - start)));
  }
  return answers;
}

}  // namespace

void CommandTest::SetUp() {
  gQuit = false;
  // An empty patch leaves the default desktop as it is.
  load("{}");
}

void CommandTest::TearDown() {
  std::vector<uint32_t> ids;
  // The ids are gathered first, so removeOurs is not called while gOurs is being iterated.
  for (const auto& [id, display] : gOurs) ids.push_back(id);
  for (uint32_t id : ids) removeOurs(id);
  gQuit = false;
}

void CommandTest::load(const char* patch) {
  JSONValue description = JSONValue::parse(kDesk);
  // JSON merge patch: keys in the patch replace or add to the desktop, and a null value deletes a
  // key. For example, {"windows": [...]} adds windows and keeps both displays.
  description.merge_patch(JSONValue::parse(patch));
  world().reset(description);
}

JSONValue CommandTest::run(const char* cmd, const JSONValue& args) {
  JSONValue request = args;
  request["cmd"] = cmd;
  request["id"] = 1;
  std::string name = cmd;
  // Any command other than "create" or "destroy" goes to windowAt.
  JSONValue answers = capture([&] {
    if (name == "create") createScreen(request["id"], request);
    else if (name == "destroy") destroyScreen(request["id"], request);
    else windowAt(request["id"], request);
  });
  // A count other than one fails the test but still returns the first answer, or null when there
  // is none.
  EXPECT_EQ(answers.size(), 1u) << answers.dump();
  return answers.empty() ? JSONValue() : answers[0];
}

std::string CommandTest::outcomeWith(const char* cmd, JSONValue args, const char* key, const JSONValue& value) {
  // kAbsent is a discarded value, so it removes the key instead of being stored.
  if (value.is_discarded()) args.erase(key);
  else args[key] = value;
  return outcome(run(cmd, args));
}

uint32_t CommandTest::create(const JSONValue& args) {
  JSONValue answer = run("create", args);
  EXPECT_EQ(outcome(answer), "ok");
  // 0 when the answer has no /data/displayId.
  return answer.value("/data/displayId"_json_pointer, 0u);
}

CGPoint CommandTest::origin(CGDirectDisplayID id) { return CGDisplayBounds(id).origin; }

uint32_t CommandTest::serialOf(CGDirectDisplayID id) { return CGDisplaySerialNumber(id); }

int CommandTest::heldAssertions(const char* type) {
  int n = 0;
  // The bool comparison adds 1 for each held assertion of that type.
  for (const auto& a : platform::heldPowerAssertions()) n += a.type == type;
  return n;
}

std::string outcome(const JSONValue& answer) {
  // A failure becomes "CODE message", with "?" for either part that is missing.
  if (answer.value("ok", false)) return "ok";
  return answer.value("/error/code"_json_pointer, std::string("?")) + " " +
         answer.value("/error/message"_json_pointer, std::string("?"));
}
