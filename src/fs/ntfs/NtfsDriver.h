// NTFS as the registry knows it.
#pragma once

#include "browse/FileSystem.h"

namespace brindle {

const FileSystemDriver& ntfsDriver();

}  // namespace brindle
