// "ping", "displays" and the debounced "displays-changed" event.
#pragma once

#include "CoreGraphics/display_services.h"
#include "Foundation/json.h"

// The reconfiguration callback the serve mode registers; any thread, once per notification.
void displaysReconfigured(CGDirectDisplayID display, CGDisplayChangeSummaryFlags flags, void* userInfo);

void handlePing(const JSONValue& id);
void handleDisplays(const JSONValue& id);
