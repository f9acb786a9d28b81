// Behaviours of the simulated capture services that tests choose: the screen-recording permission,
// ScreenCaptureKit failures and frame statuses, and encoder failures. Set in-process, or taken from
// the world's "permission", "capture" and "encoder" sections (capture_sections.h) when first asked
// for and at every reset.
#pragma once

#include "simulation/capture_sections.h"

PermissionSettings permissionSettings();
void setPermissionSettings(const PermissionSettings& settings);
CaptureSettings captureSettings();
void setCaptureSettings(const CaptureSettings& settings);
EncoderSettings encoderSettings();
void setEncoderSettings(const EncoderSettings& settings);
