/*
 * Opens nothing by name here: open_beside, in the included header, does the opening.
 */
#include "feature/opener.hpp"

void in_a_header(const std::string& path) { (void)open_beside(path); }
