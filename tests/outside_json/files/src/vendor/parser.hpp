#pragma once
inline int vendor_parse(const char* text) { return text[0]; }
