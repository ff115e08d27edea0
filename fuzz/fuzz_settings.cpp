// Arbitrary bytes as signature settings and as a volume to carve:
//   byte 0             how many 177-byte records the settings file takes (0-7),
//                      and in its high bit whether a part record follows
//   then               the settings file's bytes
//   then               eleven texts, each ended by a newline, as the settings
//                      dialog's fields (extension, start and end signatures,
//                      start offset, size offset, size bytes, header size,
//                      approximate size, skip size, category, and "y" for the
//                      size including the header)
//   the rest           the volume
// What the writer accepts, the reader reads back as it was written; whatever
// the reader gives back passes the check the writer applies; no carved file
// reaches past the volume; the carved files' report tells the truth.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FuzzScratch.h"
#include "base/Job.h"
#include "disk/MemoryReader.h"
#include "raw/CarvedFileWriter.h"
#include "raw/Carver.h"
#include "raw/SignatureSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brindle;
  namespace fs = std::filesystem;
  if (size == 0) return 0;
  const auto scratch = fuzzing::emptyScratch("settings");
  size_t at = 1;
  const size_t records = data[0] & 7;
  const size_t fileBytes = std::min(size - at, records * kSettingsRecordSize + ((data[0] & 0x80) ? 100 : 0));
  {
    std::ofstream out(scratch / "chosen.set", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(fileBytes));
  }
  at += fileBytes;
  std::vector<std::string> texts;
  while (texts.size() < 11 && at < size) {
    const uint8_t* end = static_cast<const uint8_t*>(std::memchr(data + at, '\n', size - at));
    const size_t length = end ? static_cast<size_t>(end - (data + at)) : size - at;
    texts.emplace_back(reinterpret_cast<const char*>(data + at), std::min<size_t>(length, 64));
    at += length + (end ? 1 : 0);
  }
  texts.resize(11);

  NullMessageSink messages;
  std::vector<SettingsRecord> settings = readSettingsFile(scratch / "chosen.set", 0, true, messages);
  if (settings.size() > records + 1) std::abort();
  for (const SettingsRecord& r : settings)
    if (!settingsRecordProblem(r).empty()) std::abort();

  SettingsFields fields;
  fields.extension = texts[0];
  fields.startSignature = texts[1];
  fields.endSignature = texts[2];
  fields.startOffset = texts[3];
  fields.sizeOffset = texts[4];
  fields.sizeBytes = texts[5];
  fields.headerSize = texts[6];
  fields.approximateSize = texts[7];
  fields.skipSize = texts[8];
  fields.category = texts[9];
  fields.sizeIncludesHeader = texts[10] == "y";
  if (appendSettingsRecord(scratch / "written.set", fields, messages)) {
    const std::vector<SettingsRecord> back = readSettingsFile(scratch / "written.set", 0, true, messages);
    std::string why;
    const auto wanted = recordFromFields(fields, 0, why);
    if (back.size() != 1 || !wanted || encodeRecord(back[0]) != encodeRecord(*wanted)) std::abort();
    settings.push_back(back[0]);
  }
  if (settings.empty()) return 0;

  auto disk = std::make_shared<MemoryReader>(std::vector<uint8_t>(data + at, data + size));
  const VolumeView volume(disk);
  Carver carver;
  carver.addSettings(settings);
  carver.setAnyOffset(size % 2 == 1);  // both scans, by the input's length
  StandaloneJob job;
  carver.carve(volume, job);
  for (const CarvedFile& f : carver.carvedFiles)
    if (f.position >= volume.size() || f.length > volume.size() - f.position) std::abort();
  int error = 0;
  const auto folder = OutputFolder::open(scratch / "carved", false, error);
  if (!folder) return 0;
  const CarveSaveSummary saved = writeCarvedFiles(volume, carver.carvedFiles, folder, job);
  fuzzing::checkReport(scratch / "carved", saved.files);
  return 0;
}
