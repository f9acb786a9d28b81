/*
 * Tests the checking of world descriptions by both routes. The file route, readWorldFile, must
 * report on standard error and return the empty object. The in-process route, world().reset, must
 * throw json::exception and leave the world as it was. The earlier world has a single display, 7,
 * so an unchanged world is told apart from the default desktop, whose only display is 1.
 * Descriptions at the exact limits must pass both routes. Each test resets to the empty object at
 * the end, so later tests start from the default desktop.
 */
#include "simulation/world_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "simulation/world.h"
#include "testing/output_capture.h"
#include "testing/test_world_file.h"

namespace {

using nlohmann::json;
using platform::world;

// The ids of the active displays in the world's order, used to see whether a reset took effect.
std::vector<CGDirectDisplayID> activeIDs() {
  std::vector<CGDirectDisplayID> ids;
  for (const platform::SimDisplay& d : world().activeDisplays()) ids.push_back(d.id);
  return ids;
}

TEST(WorldFile, WronglyTypedValuesAreRefusedWhenTheDescriptionIsLoaded) {
  // Each of these used to load and fail only later, when the event fired on the world's queue.
  const char* bad[] = {
      R"({"events": [{"display": 1, "active": "no", "delayMs": 50}]})",
      R"({"events": {"display": 1}})",
      R"({"events": [5]})",
      R"({"events": [{"after": "later", "display": 1}]})",
      R"({"events": [{"display": "1", "x": 3}]})",
      R"({"events": [{"display": 1, "x": "10"}]})",
      R"({"events": [{"display": 1, "delayMs": "50"}]})",
      R"({"events": [{"display": 1, "modes": [{"height": 600}]}]})",
      R"({"events": [{"display": 1, "modes": {"width": 800, "height": 600}}]})",
      R"({"events": [{"display": 1, "mode": "0"}]})",
      R"({"events": [{"display": 1, "mirrorOf": "1"}]})",
      R"({"events": [{"display": 1, "online": 0}]})",
      R"({"displays": [{"id": 1, "uuid": "ZZD8832A-2D66-02CA-B9F7-8F30A301B230"}]})",
  };
  // Display 7 marks the state that every refused reset must leave in place.
  world().reset(json::parse(R"({"displays": [{"id": 7, "modes": [{"width": 800, "height": 600}]}]})"));
  for (const char* text : bad) {
    // The trailing text names the failing case in the test output.
    EXPECT_THROW(world().reset(json::parse(text)), json::exception) << text;
    EXPECT_EQ(activeIDs(), std::vector<CGDirectDisplayID>{7}) << text;  // as it was
  }
  // Not a description at all: these used to give the default desktop.
  for (const char* text : {"[1]", "42", R"("displays")"}) {
    try {
      world().reset(json::parse(text));
      ADD_FAILURE() << text << " was taken";
    } catch (const json::type_error& e) {
      EXPECT_NE(std::string(e.what()).find("a world description must be an object"), std::string::npos) << e.what();
    }
    EXPECT_EQ(activeIDs(), std::vector<CGDirectDisplayID>{7}) << text;
  }
  // Null, like an empty object, describes nothing: the default desktop.
  world().reset(json());
  // Display 1 is the default desktop's built-in display.
  EXPECT_EQ(activeIDs(), std::vector<CGDirectDisplayID>{1});
  // Every event key at once with valid values, both non-default triggers, and an event for display
  // 9, which no display has. Checking does not require the display to exist.
  EXPECT_NO_THROW(world().reset(json::parse(R"({"displays": [
      {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900}]},
      {"id": 2, "bounds": {"x": 1440, "y": 0}, "modes": [{"width": 800, "height": 600}]}],
    "events": [{"after": "configure", "delayMs": 0, "display": 2, "x": 1, "y": 2, "mirrorOf": 1,
                "active": false, "online": false, "modes": [{"width": 800, "height": 600}], "mode": 0},
               {"after": "appear", "display": 2}, {"display": 9}]})")));
  // Puts back the default desktop for the tests that follow.
  world().reset(json::object());
}

// Displays 1 to count in a row, each 100 points wide.
json displaysInARow(size_t count) {
  json displays = json::array();
  for (size_t i = 1; i <= count; ++i)
    displays.push_back({{"id", i}, {"bounds", {{"x", 100 * (i - 1)}}}, {"modes", {{{"width", 100}, {"height", 100}}}}});
  return displays;
}

TEST(WorldFile, ValuesNoDisplayOrSettingCanHaveAreReportedAndTheDefaultStands) {
  // One display over the limit. The expected report shows that kMaxWorldDisplays is 64.
  const std::string tooMany = json{{"displays", displaysInARow(platform::kMaxWorldDisplays + 1)}}.dump();
  // Each loaded without complaint; the first two made the world loop for ever when a display went.
  struct Case {
    const char* text;
    // Matched as a substring, so a case need only give the part of the message that identifies the
    // check.
    const char* report;  // part of what standard error says
  } cases[] = {
      {R"({"displays": [{"id": 1, "main": true, "bounds": {"width": 1440, "height": -2147483648},
                         "modes": [{"width": 1440, "height": 900}]},
                        {"id": 2, "bounds": {"x": 100, "y": 0}, "modes": [{"width": 800, "height": 600}]}]})",
       "height must be from 1 to 16384, not -2147483648"},
      {R"({"displays": [{"id": 1, "bounds": {"width": -1e308}, "modes": [{"width": -1e308, "height": 900}]}]})",
       "width must be from 1 to 16384, not -1e+308"},
      {R"({"displays": [{"id": 1, "modes": [{"width": 16385, "height": 900}]}]})", "width must be from 1 to 16384"},
      {R"({"displays": [{"id": 1, "modes": [{"width": 800, "height": 600, "pixelHeight": 0}]}]})",
       "pixelHeight must be from 1 to 16384"},
      {R"({"displays": [{"id": 1, "modes": [{"width": 800, "height": 600, "refreshRate": -60}]}]})",
       "refreshRate must be from 0 to 1000"},
      {R"({"displays": [{"id": 1, "bounds": {"x": 1000001}}]})", "x must be from -1000000 to 1000000"},
      {R"({"displays": [{"id": 1, "bounds": {"y": -1e20}}]})", "y must be from -1000000 to 1000000"},
      {R"({"displays": [{"id": 1, "bounds": {"width": 0.5, "height": 900}}]})", "width must be from 1 to 16384"},
      {R"({"displays": [{"id": 1e20}]})", "id must be from 1 to 4294967295"},
      {R"({"displays": [{"id": 0}]})", "id must be from 1 to 4294967295"},
      {R"({"nextDisplayId": 0})", "nextDisplayId must be from 1 to 4294967295"},
      {R"({"displays": [{"id": 1, "uuid": 5}]})", "uuid must be a string or null"},
      // The second display of an id was hidden behind the first.
      {R"({"displays": [{"id": 1}, {"id": 2}, {"id": 1, "bounds": {"x": 100}}]})", "two displays have id 1"},
      // Closing the gaps costs the cube of the count, under the world's lock.
      {tooMany.c_str(), "displays must list at most 64, not 65"},
      {R"({"privateApi": {"missingClasses": "CGVirtualDisplayMode"}})", "missingClasses must be an array"},
      {R"({"preferences": {"com.apple.dock": "left"}})", "a preference domain must be an object"},
      {R"({"preferences": []})", "preferences must be an object"},
      {R"({"windows": [{"number": 1, "info": ["kCGWindowAlpha"]}]})", "info must be an object"},
      {R"({"displays": [{"id": 1, "currentMode": -1}]})", "currentMode must be from 0"},
      {R"({"displays": [{"id": 1, "modes": 5}]})", "modes must be an array"},
      {R"({"windows": [{"number": 1, "pid": 3000000000}]})", "pid must be from -2147483648 to 2147483647"},
      {R"({"windows": [{"number": 1, "bounds": {"width": -1, "height": 10}}]})", "width must be from 0 to inf, not -1"},
      {R"({"windows": [{"number": 1, "bounds": {"width": 10, "height": -0.5}}]})", "height must be from 0 to inf"},
      {R"({"windows": [{"number": 1, "alpha": 1.5}]})", "alpha must be from 0 to 1, not 1.5"},
      {R"({"windows": [{"number": 1, "alpha": -0.1}]})", "alpha must be from 0 to 1"},
      {R"({"events": [{"display": 1, "x": 2e6}]})", "x must be from -1000000 to 1000000"},
      {R"({"events": [{"display": 1, "modes": [{"width": -5, "height": 600}]}]})", "width must be from 1 to 16384"},
      {R"({"events": [{"display": 1, "mode": -1}]})", "mode must be from 0"},
      {R"({"events": [{"display": 1, "delayMs": -1}]})", "delayMs must be from 0 to 3600000"},
      {R"({"events": [{"display": 0, "online": false}]})", "display must be from 1 to 4294967295, not 0"},
      {R"({"delays": {"appearMs": 3600001}})", "appearMs must be from 0 to 3600000"},
      {R"({"faults": {"nudge": {"x": 1e308}}})", "x must be from -1000000 to 1000000"},
      {R"({"faults": {"restless": {"display": 1, "periodMs": -5}}})", "periodMs must be from 0 to 3600000"},
      {R"({"faults": {"configure": {"times": -2}}})", "times must be from -1 to 2147483647"},
      // Loaded, and then never fired.
      {R"({"faults": {"configure": {"step": "bogus"}}})",
       "configure step must be begin, mirror, mode, origin or complete"},
      {R"({"faults": {"restless": {"display": 0, "periodMs": 5}}})", "display must be from 1 to 4294967295, not 0"},
      // The capture services' sections, read on first use: a wrong type there used to end the program.
      {R"({"permission": {"granted": "yes"}})", "type must be boolean, but is string"},
      {R"({"permission": 5})", "permission must be an object"},
      {R"({"capture": {"startError": {"code": "x"}}})", "code must be a number"},
      {R"({"capture": {"stopError": 5}})", "stopError must be an object"},
      {R"({"capture": {"idleEvery": -1}})", "idleEvery must be from 0 to 2147483647"},
      {R"({"encoder": {"delayMs": -1}})", "delayMs must be from 0 to 3600000"},
      {R"({"encoder": {"dropEvery": 1e10}})", "dropEvery must be from 0 to 2147483647"},
  };
  // A description differing from every case, so an unchanged world shows that the refused reset
  // assigned nothing.
  const json earlier = json::parse(R"({"displays": [{"id": 7, "modes": [{"width": 800, "height": 600}]}]})");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A temporary file holding the case's text. Its path goes into the variable that readWorldFile
    // reads.
    const TestWorldFile file(std::string(c.text));
    setenv(platform::kWorldVariable, file.path().c_str(), 1);
    json read;
    // captureOutput collects what readWorldFile writes to standard error during the call.
    const std::string report = captureOutput(STDERR_FILENO, [&] { read = platform::readWorldFile(); });
    EXPECT_EQ(read, json::object());  // the default desktop
    // The report names the file as well as the reason.
    EXPECT_NE(report.find("bad world description in " + file.path()), std::string::npos) << report;
    EXPECT_NE(report.find(c.report), std::string::npos) << report;
    // Handed over in process, it changes nothing.
    world().reset(earlier);
    // The same text handed in directly must throw rather than fall back to the default desktop.
    EXPECT_THROW(world().reset(json::parse(c.text)), json::exception);
    EXPECT_EQ(activeIDs(), std::vector<CGDirectDisplayID>{7});
  }
  // Unset so that later tests that read the variable see none.
  unsetenv(platform::kWorldVariable);

  // The limits themselves are allowed.
  const json edges = json::parse(R"({
    "displays": [{"id": 1, "main": true, "modes": [{"width": 16384, "height": 1, "pixelWidth": 16384,
                                                   "pixelHeight": 1, "refreshRate": 0}]},
                 {"id": 4294967295, "bounds": {"x": -1000000, "y": 1000000, "width": 1, "height": 16384},
                  "modes": [{"width": 1, "height": 1, "refreshRate": 1000}]}],
    "delays": {"appearMs": 0, "vanishMs": 3600000},
    "faults": {"nudge": {"x": 1000000, "y": -1000000}, "restless": {"display": 1, "periodMs": 3600000},
               "configure": {"times": -1, "step": "begin"}},
    "windows": [{"number": 1, "alpha": 0, "bounds": {"width": 0, "height": 0}}, {"number": 2, "alpha": 1}],
    "events": [{"after": "configure", "display": 2, "x": -1000000, "mode": 4294967295, "delayMs": 3600000}],
    "capture": {"stopAfterFrames": 2147483647, "idleEvery": 0},
    "encoder": {"delayMs": 3600000, "submitFailsFrom": 2147483647}})");
  const TestWorldFile file(edges);
  setenv(platform::kWorldVariable, file.path().c_str(), 1);
  json read;
  // An empty capture shows that nothing was reported.
  EXPECT_EQ(captureOutput(STDERR_FILENO, [&] { read = platform::readWorldFile(); }), "");
  // A usable description comes back exactly as written.
  EXPECT_EQ(read, edges);
  unsetenv(platform::kWorldVariable);
  EXPECT_NO_THROW(world().reset(edges));
  // The one step the edges omit, "begin", is covered by the edges' configure fault.
  for (const char* step : {"mirror", "mode", "origin", "complete"})
    EXPECT_NO_THROW(world().reset({{"faults", {{"configure", {{"step", step}}}}}})) << step;
  // Exactly 64 displays load, and all of them are active.
  world().reset({{"displays", displaysInARow(platform::kMaxWorldDisplays)}});
  EXPECT_EQ(world().activeDisplays().size(), platform::kMaxWorldDisplays);
  // Leaves the default desktop for the tests that follow.
  world().reset(json::object());
}

}  // namespace
