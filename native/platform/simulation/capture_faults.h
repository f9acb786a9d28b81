// Behaviours of the simulated capture services that tests choose: the screen-recording permission,
// ScreenCaptureKit failures and frame statuses, and encoder failures. Set in-process, or read once
// from the world file's "permission", "capture" and "encoder" sections (see README.md).
#pragma once

#include <optional>
#include <string>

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

PermissionSettings permissionSettings();
void setPermissionSettings(const PermissionSettings& settings);
CaptureSettings captureSettings();
void setCaptureSettings(const CaptureSettings& settings);
EncoderSettings encoderSettings();
void setEncoderSettings(const EncoderSettings& settings);
