// The world file's "permission", "capture" and "encoder" sections (docs/simulated-platform.md):
// the behaviours of the simulated capture services that tests choose. The world file checks them
// when it is loaded (an unusable one gives the default desktop); capture_faults.h holds the
// settings in force.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "Foundation/foundation.h"

struct PermissionSettings {
  bool granted = true;         // CGPreflightScreenCaptureAccess
  bool grantOnRequest = true;  // what CGRequestScreenCaptureAccess obtains when not yet granted
};

struct CaptureSettings {
  bool contentMissing = false;  // the content handler gets neither content nor error
  std::optional<NSError> contentError;
  std::optional<NSError> addOutputError;
  std::optional<NSError> startError;
  int stopAfterFrames = 0;  // the running stream stops with stopError after this many frames
  std::optional<NSError> stopError;
  std::optional<NSError> updateError;
  bool updateNoAnswer = false;  // updateConfiguration never calls its handler
  int idleEvery = 0;            // every Nth frame is idle (no pixel buffer)
  int incompleteEvery = 0;      // every Nth frame has the blank status but still a pixel buffer
};

struct EncoderSettings {
  bool sessionCreateFails = false;
  int submitFailsFrom = 0;  // the Nth submitted frame and all later ones fail (0: never)
  int dropEvery = 0;        // every Nth frame comes back dropped, without sample buffer
  bool conversionFails = false;
  bool finalizeFails = false;
  int delayMs = 0;  // extra time the session spends on each frame
};

struct CaptureSections {
  PermissionSettings permission;
  CaptureSettings capture;
  EncoderSettings encoder;
};

// The three sections of a description; absent ones and absent keys give the defaults, keys it does
// not know are left alone. Throws nlohmann::json::exception on a value of the wrong type or out of
// range (a count or delay below 0, or above the limits of description_values.h).
CaptureSections readCaptureSections(const nlohmann::json& description);
