# The capture side of the simulated platform (ScreenCaptureKit, CoreMedia, CoreVideo, VideoToolbox,
# ImageIO over libjpeg-turbo, the screen-recording permission), used by korvane-screen.
find_library(TURBOJPEG_LIBRARY NAMES turbojpeg REQUIRED)
find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)

add_library(korvane_platform_capture STATIC
  capture_faults.cpp
  capture_renderer.cpp
  capture_stats.cpp
  core_media.cpp
  core_video.cpp
  image_io.cpp
  jpeg_codec.cpp
  sc_shareable_content.cpp
  sc_stream.cpp
  screen_permission.cpp
  video_toolbox.cpp
)
target_include_directories(korvane_platform_capture SYSTEM PRIVATE ${TURBOJPEG_INCLUDE_DIR})
target_link_libraries(korvane_platform_capture PUBLIC korvane_platform PRIVATE ${TURBOJPEG_LIBRARY})

add_executable(platform_capture_tests capture_test.cpp)
target_link_libraries(platform_capture_tests PRIVATE korvane_platform_capture GTest::gtest_main)
gtest_discover_tests(platform_capture_tests DISCOVERY_TIMEOUT 60)
