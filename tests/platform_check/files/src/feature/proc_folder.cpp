#include <filesystem>
const auto status = std::filesystem::path("/proc") / "self";
