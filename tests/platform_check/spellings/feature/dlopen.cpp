// reports: dlopen
#include <dlfcn.h>
void* f(const char* name) { return dlopen(name, RTLD_NOW); }
