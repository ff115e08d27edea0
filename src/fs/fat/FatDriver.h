// FAT12/16/32 as the registry knows it.
#pragma once

#include "browse/FileSystem.h"

namespace brindle {

const FileSystemDriver& fatDriver();

}  // namespace brindle
