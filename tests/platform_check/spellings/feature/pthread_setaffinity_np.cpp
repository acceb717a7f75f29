// reports: pthread_setaffinity_np
#include <pthread.h>
#include <sched.h>
int f() {
  cpu_set_t set;
  // Clears the local set, whose bits are indeterminate until then.
  CPU_ZERO(&set);
  return pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}
