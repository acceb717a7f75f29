#pragma once
// The process's file descriptors: how many it may hold open, and whether a
// descriptor stays open in the programs it starts.
#include <cstddef>

namespace vontrel::platform {

struct DescriptorLimit {
  std::size_t soft = 0;  // in force now
  std::size_t hard = 0;  // the most the soft limit may be raised to
};

DescriptorLimit descriptor_limit();

// Raises the soft limit to the hard one, but not above `ceiling`; the soft
// limit in force afterwards (the old one when the system refuses).
std::size_t descriptor_limit_raise(std::size_t ceiling);

// Marks the descriptor to be closed in every program this process starts.
// False when the system refuses.
bool descriptor_close_on_exec(int descriptor);

bool descriptor_is_close_on_exec(int descriptor);

// One descriptor held in reserve (of the null device), so that a process
// out of descriptors can still take one more for a moment: let go, used,
// taken again. Not thread-safe: one owner uses it.
class SpareDescriptor {
 public:
  SpareDescriptor();
  ~SpareDescriptor();
  SpareDescriptor(const SpareDescriptor&) = delete;
  SpareDescriptor& operator=(const SpareDescriptor&) = delete;

  // Lets the reserve go; false when none was held.
  bool release();
  // Takes the reserve again, when the system gives one.
  void take();

 private:
  int descriptor_ = -1;
};

}  // namespace vontrel::platform
