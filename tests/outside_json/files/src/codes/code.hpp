#pragma once
inline int code_value(const char* text) { return text[0]; }
