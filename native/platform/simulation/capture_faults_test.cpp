#include "simulation/capture_faults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "simulation/world.h"
#include "simulation/world_file.h"
#include "testing/output_capture.h"
#include "testing/test_world_file.h"

namespace {

using nlohmann::json;

TEST(CaptureFaults, AnUnusableSectionIsReportedAndTheSettingsStandAsTheyWere) {
  // These sections are read when the capture services first ask; a wrong type there used to throw
  // out of the readers and end the program.
  const json bad[] = {
      {{"permission", {{"granted", "yes"}}}},
      {{"capture", {{"idleEvery", -1}}}},
      {{"capture", {{"startError", {{"domain", 5}}}}}},
      {{"encoder", {{"delayMs", "40"}}}},
  };
  for (const json& description : bad) {
    SCOPED_TRACE(description.dump());
    platform::world().reset({{"permission", {{"granted", false}}}, {"encoder", {{"dropEvery", 3}}}});
    EXPECT_THROW(platform::world().reset(description), json::exception);
    EXPECT_FALSE(permissionSettings().granted);
    EXPECT_EQ(captureSettings().idleEvery, 0);
    EXPECT_FALSE(captureSettings().startError);
    EXPECT_EQ(encoderSettings().dropEvery, 3);
    EXPECT_EQ(encoderSettings().delayMs, 0);

    // From a file: reported, and the whole file gives the default.
    const TestWorldFile file(description);
    setenv(platform::kWorldVariable, file.path().c_str(), 1);
    json read;
    const std::string report = captureOutput(STDERR_FILENO, [&] { read = platform::readWorldFile(); });
    unsetenv(platform::kWorldVariable);
    EXPECT_NE(report.find("bad world description"), std::string::npos) << report;
    platform::world().reset(read);
    EXPECT_TRUE(permissionSettings().granted);
    EXPECT_EQ(encoderSettings().dropEvery, 0);
  }
  platform::world().reset(json::object());
}

}  // namespace
