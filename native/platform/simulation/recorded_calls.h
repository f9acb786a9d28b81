// What the stand-in keeps of the calls a program made, for tests to read. No platform has these
// readers, so they stay out of the face, where program code could call them; each is implemented
// beside the state it reads, in the face's source for that interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CoreGraphics/display_config.h"
#include "CoreGraphics/virtual_display_classes.h"
#include "IOKit/power_assertions.h"
#include "VideoToolbox/video_toolbox.h"

namespace platform {

struct HeldAssertion {
  IOPMAssertionID id;
  std::string type;
  IOPMAssertionLevel level;
  std::string name;
};
// Every power assertion created and not released.
std::vector<HeldAssertion> heldPowerAssertions();

// The options and reason of every NSProcessInfo activity begun and not ended.
std::vector<std::pair<uint64_t, std::string>> heldActivities();

// The options of every completed display-configuration transaction, oldest first.
std::vector<CGConfigureOption> completedConfigurations();

// The descriptor of the last initWithDescriptor:, and how many virtual display objects are alive.
std::shared_ptr<CGVirtualDisplayDescriptor> lastVirtualDisplayDescriptor();
int liveVirtualDisplayObjects();

}  // namespace platform

// The presentation time of the last frame submitted to the compression session (capture stand-in).
CMTime VTCompressionSessionLastPresentationTime(const VTCompressionSessionRef& session);
