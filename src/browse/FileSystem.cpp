/*
 * Gives the default advanced-mode answer: a failed job naming the file system, with empty lists.
 */
#include "browse/FileSystem.h"

namespace brindle {

CandidateOutput FileSystemDriver::candidates(const VolumeView&, const Volume& volume, int, Job& job) const {
  return {job.fail("volumes of file system " + volume.fileSystemText() + " have no advanced mode in this build"), {}};
}

}  // namespace brindle
