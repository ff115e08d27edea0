#include "disk/VolumeView.h"

#include <algorithm>

namespace brindle {

VolumeView::VolumeView(std::shared_ptr<const DiskReader> disk, uint64_t start, uint64_t size)
    : disk_(std::move(disk)), start_(start) {
  const uint64_t end = disk_ ? disk_->size() : 0;
  size_ = start_ >= end ? 0 : std::min(size, end - start_);
}

VolumeView::VolumeView(std::shared_ptr<const DiskReader> disk) : disk_(std::move(disk)) {
  size_ = disk_ ? disk_->size() : 0;
}

bool VolumeView::read(uint64_t offset, std::span<uint8_t> out) const {
  if (out.empty()) return true;
  // size_ is never more than the disk holds past start_, so the part inside
  // the volume is inside the disk too.
  const uint64_t within = offset >= size_ ? 0 : std::min<uint64_t>(out.size(), size_ - offset);
  bool ok = within == out.size();
  if (within > 0) ok = disk_->read(start_ + offset, out.first(within)) && ok;
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(within), out.end(), 0);
  return ok;
}

VolumeView VolumeView::resized(uint64_t size) const { return VolumeView(disk_, start_, size); }

VolumeView VolumeView::toDiskEnd() const { return VolumeView(disk_, start_, UINT64_MAX); }

}  // namespace brindle
