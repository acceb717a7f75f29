// reports: prctl
#include <sys/prctl.h>
int f() { return prctl(PR_SET_PDEATHSIG, 9); }
