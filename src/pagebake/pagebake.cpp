/*
 * Runs the tool in a fixed order: parse the command line, read the list file, then generate the
 * output. Later steps rely on what earlier ones stored in the Run object, and an error on the way
 * ends the process through fatal_stop.
 */
#include "pagebake/pagebake.hpp"

#include <cstdio>
#include <cstdlib>

namespace vontrel::pagebake {

void debug_trap() { std::printf("dtrap"); }

void fatal_stop() {
  debug_trap();
  std::fflush(nullptr);
  std::exit(-1);
}

int pagebake_main(int argc, char** argv) {
  std::printf("pagebake version 1.0\n");
  Run run;
  command_line_parse(run, argc, argv);
  if (run.global.list_file.empty()) {
    std::printf("You must specify an input list file on the command line \n");
    usage_print();
    fatal_stop();
  }
  std::FILE* list = std::fopen(run.global.list_file.c_str(), "rb");
  if (list == nullptr) {
    std::printf("Unable to open input list file %s \n", run.global.list_file.c_str());
    usage_print();
    fatal_stop();
  }
  list_file_read(run, list);
  std::fclose(list);
  std::printf("Read list of %d files from %s; generating output...\n", static_cast<int>(run.entries.size()),
              run.global.list_file.c_str());
  output_write(run);
  return 0;
}

}  // namespace vontrel::pagebake
