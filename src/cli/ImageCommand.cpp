// brindle-cli image DISK --out FOLDER: the whole virtual disk as a flat image.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/ImageExport.h"
#include "cli/VolumeOptions.h"

namespace brindle::cli {

namespace {

// When the session does not open, result keeps its default values and is still reported, and the
// run exits through exitStatus.
int runImage(const std::string& disk, const std::string& out, const GlobalOptions& options) {
  // The image path is chosen from the output folder and the disk's absolute path before the disk
  // is opened.
  const auto imagePath = chooseImagePath(out, std::filesystem::absolute(disk).string());
  Session session;
  ExportResult result;
  if (openSession(session, disk, options)) {
    CliJob job(options);
    result = session.exportImage(imagePath, job);
    job.done();
    printDiagnostics(job.diagnostics());
  }
  // Only a saved export with no unreadable bytes counts as success. A saved image that has
  // unreadable gaps still exits non-zero.
  const bool complete = result.outcome == ExportOutcome::Saved && result.unreadableBytes == 0;
  if (options.json) {
    nlohmann::json j = {{"image", imagePath.string()},
                        {"size", result.imageSize},
                        {"written", result.bytesWritten},
                        {"unreadable", result.unreadableBytes},
                        {"outcome", exportOutcomeName(result.outcome)}};
    std::printf("%s\n", j.dump(2).c_str());
  } else if (result.outcome == ExportOutcome::Saved || result.outcome == ExportOutcome::Stopped ||
             result.outcome == ExportOutcome::WriteFailed) {
    // A Saved outcome is labelled "saved", and Stopped or WriteFailed is labelled "partial image".
    // Any other outcome prints nothing on stdout in text mode.
    std::printf("%s %s: %llu of %llu bytes\n", result.outcome == ExportOutcome::Saved ? "saved" : "partial image",
                imagePath.c_str(), static_cast<unsigned long long>(result.bytesWritten),
                static_cast<unsigned long long>(result.imageSize));
  }
  return exitStatus(complete);
}

}  // namespace

void registerImage(CLI::App& app, const GlobalOptions& options, Command& command) {
  auto* sub = app.add_subcommand("image", "Export the whole virtual disk as a flat image file");
  auto disk = std::make_shared<std::string>();
  auto out = std::make_shared<std::string>();
  sub->add_option("DISK", *disk, "The VHDX container")->required();
  sub->add_option("--out", *out, "Folder to write the image into")->required();
  // The callback only records the action, and the caller invokes command.run later. That is why
  // disk and out are shared pointers captured by value: they outlive this function.
  sub->callback([&command, &options, disk, out] {
    command.run = [&options, disk, out] { return runImage(*disk, *out, options); };
  });
}

}  // namespace brindle::cli
