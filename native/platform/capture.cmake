# The capture side of the simulated platform (ScreenCaptureKit, CoreMedia, CoreVideo, VideoToolbox,
# ImageIO over libjpeg-turbo, the screen-recording permission), used by korvane-screen.
find_library(TURBOJPEG_LIBRARY NAMES turbojpeg REQUIRED)
find_path(TURBOJPEG_INCLUDE_DIR turbojpeg.h REQUIRED)

add_library(korvane_platform_capture STATIC
  face/ScreenCaptureKit/sc_shareable_content.cpp
  face/ScreenCaptureKit/sc_stream.cpp
  face/CoreMedia/core_media.cpp
  face/CoreVideo/core_video.cpp
  face/VideoToolbox/video_toolbox.cpp
  face/ImageIO/image_io.cpp
  face/CoreGraphics/screen_permission.cpp
  simulation/capture_faults.cpp
  simulation/capture_renderer.cpp
  simulation/capture_stats.cpp
  simulation/jpeg_codec.cpp
)
target_include_directories(korvane_platform_capture PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_include_directories(korvane_platform_capture SYSTEM PRIVATE ${TURBOJPEG_INCLUDE_DIR})
target_link_libraries(korvane_platform_capture PUBLIC korvane_platform PRIVATE ${TURBOJPEG_LIBRARY})

add_executable(platform_capture_tests face/ScreenCaptureKit/capture_test.cpp simulation/capture_faults_test.cpp)
target_link_libraries(platform_capture_tests PRIVATE korvane_platform_capture korvane_platform_testing
                      korvane_testing GTest::gtest_main)
korvane_discover_tests(platform_capture_tests)
