// Values that several replies carry: a rectangle as a bounds object and a display's scale.
#pragma once

#include "CoreGraphics/geometry.h"
#include "Foundation/json.h"

// {"x","y","width","height"}, each rounded half away from zero.
JSONValue boundsJSON(const CGRect& rect);
// Pixels per point of the display's current mode; 1 without a mode.
JSONValue scaleOf(CGDirectDisplayID display);
