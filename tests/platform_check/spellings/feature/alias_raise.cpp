// reports: raise
// A name at the call's address that shares no part of its name.
extern "C" int gsignal(int signal);
int f() { return gsignal(15); }
