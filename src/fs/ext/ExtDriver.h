// ext2/3/4 as the registry knows it.
#pragma once

#include "browse/FileSystem.h"

namespace brindle {

const FileSystemDriver& extDriver();

}  // namespace brindle
