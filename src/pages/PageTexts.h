// The wizard's own messages, captions and status texts.
#pragma once

namespace brindle::pages::texts {

// Shell
inline constexpr const char* kCloseQuestion = "Do you want to Close Application ?";
// Shown when the user presses Back, or a raw-recovery action, while the page's worker is still
// running.
inline constexpr const char* kPleaseWait = "Please wait for the running process.";

// Input page
inline constexpr const char* kInputTitle = "Choose the virtual disk";
// Caption of the input page's file picker.
inline constexpr const char* kChooseFileTitle = "Choose a VHDX file";
// Shown by the input page's Next when the path is empty or does not name a regular file.
inline constexpr const char* kInvalidPath = "Please select valid path to continue the recovery process.";
// Next shows the one of these three that belongs to the first empty geometry field, checked in
// this order.
inline constexpr const char* kEnterDiskSize = "Please enter Hard disk Size to process the recovery.";
inline constexpr const char* kEnterBlockSize = "Please enter Block Size to process the recovery.";
inline constexpr const char* kEnterSectorSize = "Please enter Logical sector Size to process the recovery.";
// Shown when a file has neither a VHDX-like name nor the signature, and when the reader fails
// without a message of its own.
inline constexpr const char* kNotVhdx = "Please select valid vhdx file to continue the recovery process.";
inline constexpr const char* kDifferencing = "This is a differencing VHDX.";
// Held in missingParentText while a differencing disk's parent is missing, and shown as Next's
// warning until a parent is chosen.
inline constexpr const char* kParentNotFound =
    "The parent disk of this differencing disk cannot be found where it says. Choose the parent file with "
    "\"Choose Parent...\".";
// Caption of the picker that Choose Parent opens.
inline constexpr const char* kChooseParentTitle = "Choose the parent disk";
// A warning given only when the signature was read and does not match, and not again while the
// chain is read a second time.
inline constexpr const char* kNoSignature =
    "This file does not start with the VHDX signature, so it may be damaged. Check the disk size, block size "
    "and logical sector size below before you go on.";

// Scan-mode page
inline constexpr const char* kScanModeTitle = "Choose how to find the volumes";
inline constexpr const char* kScanModeHint = "Choose any one of the mode and click Next....";
inline constexpr const char* kFreeSpaceWarning =
    "Make sure you have sufficient disk space at saving location of Image File";
// Caption of the raw page's output folder picker.
inline constexpr const char* kChooseFolder = "Please choose a folder.";
inline constexpr const char* kStopQuestion = "Are you sure to stop the running process?";
inline constexpr const char* kImageSaved = "Image Saved, click next to continue the recovery process.";
inline constexpr const char* kImageStopped = "Image saving stopped; the part saved so far is kept.";
inline constexpr const char* kImageFailed = "The image could not be saved.";
inline constexpr const char* kFileNotOpened = "File not opened..";

// Volume list page
inline constexpr const char* kVolumeListTitle = "Choose the volume";
inline constexpr const char* kFinishedScanning = "Finished Scanning.";
inline constexpr const char* kSelectVolume = "Select volume and click next button...";
inline constexpr const char* kPopulated = "populated partitions....";
inline constexpr const char* kSelectValidVolume = "please select a valid volume.";
inline constexpr const char* kUnknownVolume = "can not parse unknown volume";
inline constexpr const char* kCustomFileSystem = "CUSTOM ";
inline constexpr const char* kFilterTip = "Filter volume entries.";
inline constexpr const char* kAddCustomTip = "Add Custom Volume entry.";

// Recovery-mode page
inline constexpr const char* kRecoveryModeTitle = "Choose the recovery mode";
inline constexpr const char* kRecoveryModeHint = "Choose Any Recovery Mode And Click Next.....";

// Advanced options page
inline constexpr const char* kAdvancedTitle = "Advanced options";
// Status line of the raw page while a carve runs.
inline constexpr const char* kProcessing = "Processing.....";
inline constexpr const char* kNtfsSelected = "ntfs partition selected....";
inline constexpr const char* kFindingFat = "Finding Fat entries....";
inline constexpr const char* kFindingFat64 = "Finding Fat64 entries....";
inline constexpr const char* kSearchDone = "Parsing done. Click Next to continue.";
inline constexpr const char* kUnknownPartition = "Unknown Partition Cannot be parsed...";
inline constexpr const char* kNoEntryFound = "No File system Entry Found. Process cannot be continued...";
inline constexpr const char* kNoFat32Entry = "NO FAT FAT32-ENTRY found..";
// Status texts for Pause and Resume on pages that call sayWorkerControls; each page gives its own
// stop text.
inline constexpr const char* kPausePressed = "Pause button pressed";
inline constexpr const char* kResumePressed = "Resume button pressed";
inline constexpr const char* kStopPressed = "Stop button pressed";

}  // namespace brindle::pages::texts
