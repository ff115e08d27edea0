// Texts the whole application shares.
#pragma once

namespace brindle::texts {

inline constexpr const char* kApplicationTitle = "Brindle VHDX Recovery 0.1";
// The single-instance lock is named after this text.
inline constexpr const char* kInstanceMutexName = "Global\\{KELVANETOOLSVHDXREC.0_EXE_RUNNING1}";
inline constexpr const char* kAnotherInstance = "Another instance of application is already running";
inline constexpr const char* kRootFolderName = "ROOT";

}  // namespace brindle::texts
