// Without CGDisplayIsVirtual the class falls back on the display's numbers. The lookup happens once
// per process, so this runs in a binary of its own.
#include <gtest/gtest.h>

#include "VDVirtualDisplay.h"
#include "simulation/world.h"

TEST(VirtualDisplayFallback, ModelAndVendorNumbersDecide) {
  platform::world().reset(nlohmann::json::parse(R"({
    "privateApi": {"isVirtualSymbol": false},
    "displays": [{"id": 1, "main": true, "vendor": 1552, "model": 41022},
                 {"id": 2, "vendor": 1234, "model": 1986622068},
                 {"id": 3, "vendor": 505, "model": 22084},
                 {"id": 4, "vendor": 505, "model": 22085},
                 {"id": 5, "vendor": 506, "model": 22084},
                 {"id": 6, "vendor": 505, "model": 22084, "virtual": false}]})"));
  EXPECT_FALSE(VDVirtualDisplay::isVirtualDisplay(1));
  EXPECT_TRUE(VDVirtualDisplay::isVirtualDisplay(2));  // 'virt' whatever the vendor
  EXPECT_TRUE(VDVirtualDisplay::isVirtualDisplay(3));
  EXPECT_FALSE(VDVirtualDisplay::isVirtualDisplay(4));
  EXPECT_FALSE(VDVirtualDisplay::isVirtualDisplay(5));
  EXPECT_TRUE(VDVirtualDisplay::isVirtualDisplay(6));
  EXPECT_FALSE(VDVirtualDisplay::isVirtualDisplay(99));
}
