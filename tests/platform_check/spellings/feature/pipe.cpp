// reports: pipe
#include <unistd.h>
int f(int* ends) { return ::pipe(ends); }
