// Test helpers for driving the engines: views over disks held by the test,
// fixture containers opened in a session, and parses through the registry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/FileSystems.h"
#include "app/Session.h"
#include "base/Job.h"
#include "disk/DiskReader.h"
#include "disk/VolumeView.h"

namespace brindle::test {

// A view of a disk the test keeps alive itself.
VolumeView viewOf(const DiskReader& disk, uint64_t start = 0, uint64_t size = UINT64_MAX);

// A fixture container opened in a session (asserts that it opens).
std::unique_ptr<Session> openFixture(const std::string& name, const GeometryOverrides& overrides = {});

// A volume of a kind at a byte offset, `size` bytes long (0: to the disk's end).
Volume volumeAt(FileSystemKind kind, uint64_t startByte, uint64_t size = 0);

// A parse of `volume` on a disk the test keeps alive, through the registry.
// The size 0 runs to the disk's end.
ParseOutput parseOn(const DiskReader& disk, const Volume& volume, const ParseSettings& settings, Job& job);
ParseOutput parseOn(const DiskReader& disk, const Volume& volume, const ParseSettings& settings = {});

// The bytes of a stretch of a fixture's virtual disk.
std::vector<uint8_t> fixtureBytes(const std::string& name, uint64_t offset, uint64_t length);

}  // namespace brindle::test
