// The screen-recording permission (CoreGraphics) of the stand-in; tests choose it through
// simulation/capture_faults.h (PermissionSettings) or the world file's "permission" section.
#pragma once

// True when screen recording is permitted; never asks.
bool CGPreflightScreenCaptureAccess();
// Asks for the permission when it is missing; true when it is (then) granted.
bool CGRequestScreenCaptureAccess();
