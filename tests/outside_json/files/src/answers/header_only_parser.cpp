#include <tinyjson/tinyjson.hpp>
tinyjson::value f(const std::string& answer) { return tinyjson::parse(answer); }
