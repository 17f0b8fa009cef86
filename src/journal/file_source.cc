/*
 * Serves ranges of a journal file out of one buffer, refilled from the requested offset when a
 * range is not wholly inside it.
 */
#include "src/journal/file_source.h"

#include <algorithm>

namespace sptavrel::journal {

// The view points into held_, so a later call that refills the buffer invalidates it. A range
// running past length_ is cut short.
std::string_view FileSource::At(size_t offset, size_t size) {
  if (offset >= length_) return {};
  size = std::min(size, length_ - offset);
  if (offset < held_from_ || offset + size > held_from_ + held_.size()) {
    held_.clear();  // the old part is not needed again: the walk only goes forward
    held_.shrink_to_fit();
    // A request larger than chunk_ is read whole.
    held_ = file_.ReadAt(offset, std::min(std::max(size, chunk_), length_ - offset));
    held_from_ = offset;
    if (held_.size() < size)
      throw FileError(file_.Path() + " is shorter than its writer wrote: " +
                      std::to_string(offset + held_.size()) + " bytes of " +
                      std::to_string(length_));
  }
  return std::string_view(held_).substr(offset - held_from_, size);
}

}  // namespace sptavrel::journal
