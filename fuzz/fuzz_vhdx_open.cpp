// Arbitrary bytes as a VHDX container: open it, with and without overrides,
// and read at a few places. Nothing may crash, hang or run out of memory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "disk/VhdxReader.h"

namespace {

void exercise(const std::string& path, const brindle::GeometryOverrides& overrides) {
  brindle::NullMessageSink messages;
  const auto reader = brindle::VhdxReader::open(path, overrides, messages);
  if (!reader) return;
  std::vector<uint8_t> buf(1 << 20);
  const uint64_t size = reader->size();
  for (uint64_t at : {uint64_t{0}, uint64_t{700}, size / 2, size > 4096 ? size - 4096 : 0, size, size + 512}) {
    reader->read(at, std::span(buf).first(1000));
    reader->read(at, buf);
    reader->locate(at, buf.size());
  }
  reader->read(UINT64_MAX - 100, std::span(buf).first(512));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzzing::scratchPath("fuzz-vhdx").string();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  exercise(path, {});
  exercise(path, {1 << 20, 512, 4096});
  return 0;
}
