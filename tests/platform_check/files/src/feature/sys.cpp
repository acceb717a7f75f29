#include <fstream>
std::ifstream temperature("/sys/class/thermal/thermal_zone0/temp");
