#pragma once
inline int record_value(const char* text) { return text[0]; }
