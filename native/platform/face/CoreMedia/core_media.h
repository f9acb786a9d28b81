// CoreMedia of the capture stand-in: times, the host clock, block buffers and sample buffers.
// The host clock is CLOCK_MONOTONIC in nanoseconds, like mach time it does not follow the wall clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "CoreFoundation/cf_values.h"
#include "CoreVideo/core_video.h"

using OSStatus = int32_t;
using CMTimeValue = int64_t;
using CMTimeScale = int32_t;

constexpr uint32_t kCMTimeFlags_Valid = 1;

struct CMTime {
  CMTimeValue value = 0;
  CMTimeScale timescale = 0;
  uint32_t flags = 0;
  int64_t epoch = 0;
};
inline constexpr CMTime kCMTimeInvalid{};

CMTime CMTimeMake(CMTimeValue value, CMTimeScale timescale);
bool CMTimeIsValid(CMTime time);
// NaN for an invalid time.
double CMTimeGetSeconds(CMTime time);

struct OpaqueCMClock;
using CMClockRef = const OpaqueCMClock*;
CMClockRef CMClockGetHostTimeClock();
CMTime CMClockGetTime(CMClockRef clock);

constexpr OSStatus kCMBlockBufferBadOffsetParameterErr = -12703;
constexpr OSStatus kCMBlockBufferBadLengthParameterErr = -12704;
constexpr OSStatus kCMBlockBufferBadPointerParameterErr = -12705;

struct CMBlockBuffer {
  std::vector<uint8_t> bytes;
};
using CMBlockBufferRef = std::shared_ptr<CMBlockBuffer>;
size_t CMBlockBufferGetDataLength(const CMBlockBufferRef& buffer);
OSStatus CMBlockBufferCopyDataBytes(const CMBlockBufferRef& buffer, size_t offset, size_t length, void* destination);

using CMAttachmentArray = std::vector<CFDictionary>;

struct CMSampleBuffer {
  bool valid = true;
  CMTime presentationTimeStamp = kCMTimeInvalid;
  std::optional<CMAttachmentArray> sampleAttachments;
  CVImageBufferRef imageBuffer;
  CMBlockBufferRef dataBuffer;
};
using CMSampleBufferRef = std::shared_ptr<CMSampleBuffer>;

bool CMSampleBufferIsValid(const CMSampleBufferRef& buffer);
// Null when the buffer has no attachments array and createIfNecessary is false.
const CMAttachmentArray* CMSampleBufferGetSampleAttachmentsArray(const CMSampleBufferRef& buffer,
                                                                 bool createIfNecessary);
CVImageBufferRef CMSampleBufferGetImageBuffer(const CMSampleBufferRef& buffer);
CMBlockBufferRef CMSampleBufferGetDataBuffer(const CMSampleBufferRef& buffer);
CMTime CMSampleBufferGetPresentationTimeStamp(const CMSampleBufferRef& buffer);
