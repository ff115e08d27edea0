/*
 * Connects test disks, fixtures and volumes to the engines. viewOf lets a VolumeView share a
 * caller-held DiskReader without owning it. parseOn builds such a view and passes it to
 * parseVolume. openFixture and fixtureBytes go through a Session opened on the fixture's path.
 */
#include "support/Engines.h"

#include <gtest/gtest.h>

#include "support/Fixtures.h"

namespace brindle::test {

VolumeView viewOf(const DiskReader& disk, uint64_t start, uint64_t size) {
  // The empty deleter means the view never frees the disk, so the caller must keep the disk alive
  // as long as the view and anything built from it.
  return VolumeView(std::shared_ptr<const DiskReader>(&disk, [](const DiskReader*) {}), start, size);
}

std::unique_ptr<Session> openFixture(const std::string& name, const GeometryOverrides& overrides) {
  auto session = std::make_unique<Session>();
  RecordingMessageSink messages;
  const bool opened = session->open(fixturePath(name), overrides, messages);
  // On failure the test continues with the unopened session; the message shows the fixture name
  // and the first recorded message, or nothing if there is none.
  EXPECT_TRUE(opened) << name << ": " << (messages.messages.empty() ? "" : messages.messages[0].text);
  return session;
}

Volume volumeAt(FileSystemKind kind, uint64_t startByte, uint64_t size) {
  Volume v;
  v.kind = kind;
  v.startByte = startByte;
  v.sizeBytes = size;
  return v;
}

ParseOutput parseOn(const DiskReader& disk, const Volume& volume, const ParseSettings& settings, Job& job) {
  // A size of 0 is mapped to UINT64_MAX, the largest bound the view can take.
  const uint64_t size = volume.sizeBytes ? volume.sizeBytes : UINT64_MAX;
  return parseVolume(viewOf(disk, volume.startByte, size), volume, settings, job);
}

ParseOutput parseOn(const DiskReader& disk, const Volume& volume, const ParseSettings& settings) {
  // The job exists only for this one parse.
  StandaloneJob job;
  return parseOn(disk, volume, settings, job);
}

std::vector<uint8_t> fixtureBytes(const std::string& name, uint64_t offset, uint64_t length) {
  auto session = openFixture(name);
  std::vector<uint8_t> bytes(length);
  session->wholeDisk().read(offset, bytes);
  return bytes;
}

}  // namespace brindle::test
