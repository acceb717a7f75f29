#include <filesystem>
const auto status =  // joined a folder at a time
    std::filesystem::path("/") / "proc" / "self" / "status";
