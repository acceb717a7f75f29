#include <fstream>

std::ifstream status(R"(/proc/self/status)");
