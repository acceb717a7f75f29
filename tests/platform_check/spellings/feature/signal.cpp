// reports: signal
#include <csignal>
void f() { std::signal(SIGPIPE, SIG_IGN); }
