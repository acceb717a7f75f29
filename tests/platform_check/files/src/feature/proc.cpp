#include <fstream>
std::ifstream status("/proc/self/status");
