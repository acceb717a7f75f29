// reports: fork
extern "C" int __fork();
int f() { return __fork(); }
