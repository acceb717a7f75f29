#pragma once
inline int own_value(const char* text) { return text[0]; }
