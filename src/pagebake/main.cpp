/*
 * Hands the command line to pagebake_main and returns its result.
 */
#include "pagebake/pagebake.hpp"

int main(int argc, char** argv) { return vontrel::pagebake::pagebake_main(argc, argv); }
