#include <filesystem>
const auto ports =  // joined a folder at a time
    std::filesystem::path("/") / "sys" / "class" / "tty";
