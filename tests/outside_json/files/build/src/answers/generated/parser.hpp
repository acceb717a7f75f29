#pragma once
inline int generated_parse(const char* text) { return text[0]; }
