// VideoToolbox of the capture stand-in: a JPEG compression session over libjpeg-turbo. Each session
// encodes on a thread of its own and calls its output callback there, in submission order.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "CoreFoundation/cf_values.h"
#include "CoreMedia/core_media.h"
#include "ImageIO/image_io.h"

using CMVideoCodecType = uint32_t;
using VTEncodeInfoFlags = uint32_t;

constexpr CMVideoCodecType kCMVideoCodecType_JPEG = 0x6A706567;  // 'jpeg'
constexpr VTEncodeInfoFlags kVTEncodeInfo_FrameDropped = 1u << 1;

constexpr OSStatus kVTParameterErr = -12902;
constexpr OSStatus kVTCouldNotFindVideoEncoderErr = -12908;
constexpr OSStatus kVTVideoEncoderMalfunctionErr = -12911;
constexpr OSStatus kVTInvalidSessionErr = -12903;

// Plain literals: the frames queue may still read them while exit runs destructors.
inline constexpr const char* kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder =
    "EnableHardwareAcceleratedVideoEncoder";
inline constexpr const char* kVTCompressionPropertyKey_Quality = "Quality";
inline constexpr const char* kVTCompressionPropertyKey_RealTime = "RealTime";

class VTCompressionSession;
using VTCompressionSessionRef = std::shared_ptr<VTCompressionSession>;

using VTCompressionOutputCallback = void (*)(void* outputCallbackRefCon, void* sourceFrameRefCon, OSStatus status,
                                             VTEncodeInfoFlags infoFlags, CMSampleBufferRef sampleBuffer);

OSStatus VTCompressionSessionCreate(const void* allocator, int32_t width, int32_t height, CMVideoCodecType codecType,
                                    const CFDictionary* encoderSpecification, const void* sourceImageBufferAttributes,
                                    const void* compressedDataAllocator, VTCompressionOutputCallback outputCallback,
                                    void* outputCallbackRefCon, VTCompressionSessionRef* compressionSessionOut);
OSStatus VTSessionSetProperty(const VTCompressionSessionRef& session, std::string_view key, CFPropertyValue value);
OSStatus VTCompressionSessionPrepareToEncodeFrames(const VTCompressionSessionRef& session);
// Queues the frame; the session keeps the pixel buffer until the frame has been encoded.
OSStatus VTCompressionSessionEncodeFrame(const VTCompressionSessionRef& session, CVImageBufferRef imageBuffer,
                                         CMTime presentationTimeStamp, CMTime duration,
                                         const CFDictionary* frameProperties, void* sourceFrameRefCon,
                                         VTEncodeInfoFlags* infoFlagsOut);
// Returns once every frame submitted before the call has passed through the output callback.
OSStatus VTCompressionSessionCompleteFrames(const VTCompressionSessionRef& session,
                                            CMTime completeUntilPresentationTimeStamp);
// Ends the session's thread; frames still queued come back with kVTInvalidSessionErr.
void VTCompressionSessionInvalidate(const VTCompressionSessionRef& session);

// A view of the pixel buffer as an image (no copy); fails for anything but 32-bit BGRA.
OSStatus VTCreateCGImageFromCVPixelBuffer(const CVPixelBufferRef& pixelBuffer, const CFDictionary* options,
                                          CGImageRef* imageOut);
