// reports: dlsym
#include <dlfcn.h>
void* f(void* library) { return ::dlsym(library, "entry"); }
