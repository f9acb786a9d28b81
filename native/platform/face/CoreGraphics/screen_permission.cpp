/*
 * Reports screen-recording permission from the shared settings; a request grants it only when
 * grantOnRequest allows, and stores that.
 */
#include "CoreGraphics/screen_permission.h"

#include "simulation/capture_faults.h"

bool CGPreflightScreenCaptureAccess() { return permissionSettings().granted; }

bool CGRequestScreenCaptureAccess() {
  PermissionSettings settings = permissionSettings();
  if (!settings.granted && settings.grantOnRequest) {
    settings.granted = true;
    setPermissionSettings(settings);
  }
  return settings.granted;
}
