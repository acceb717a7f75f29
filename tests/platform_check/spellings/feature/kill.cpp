// reports: kill
#include <csignal>
bool f(int pid) { return kill(pid, 0) == 0; }
