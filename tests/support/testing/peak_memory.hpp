#pragma once
// How far this process's resident memory grew over a stretch of a test: a
// memory fault shows as a peak far above what the work needs, whatever the
// time it took.
#include <cstdint>

namespace vontrel::testing {

class PeakMemoryWatch {
 public:
  // Lets the system's peak start again from the resident size now, and notes
  // that size. Throws std::runtime_error when the peak cannot be reset.
  PeakMemoryWatch();
  // The peak resident size since the start, above the size at the start,
  // in bytes.
  std::int64_t growth() const;

 private:
  std::int64_t start_kib_ = 0;
};

}  // namespace vontrel::testing
