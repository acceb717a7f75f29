#pragma once
// The print spooler: its destinations, their media and submitted jobs. The
// Linux implementation speaks to a CUPS server; tests use
// fake_printing.hpp. Every call may block on the spooler and may run on any
// thread; nothing is cached between calls.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/error.hpp"

namespace vontrel::platform {

// The document formats a job carries.
inline constexpr std::string_view pdf_document = "application/pdf";
// Bytes the spooler hands to the printer unchanged.
inline constexpr std::string_view raw_document = "application/vnd.cups-raw";

struct JobOption {
  std::string name;
  std::string value;
  bool operator==(const JobOption&) const = default;
};

struct PrintJob {
  // The destination's name exactly as given; empty: the default destination.
  std::string printer;
  std::string title;
  std::string format;
  std::vector<JobOption> options;
  std::string document;
};

// One medium a destination offers; sizes in hundredths of a millimetre.
struct PrintMedia {
  // The standard name ("iso_a4_210x297mm").
  std::string name;
  // The name users read ("A4").
  std::string display_name;
  int width = 0;
  int length = 0;
};

class Printing {
 public:
  virtual ~Printing() = default;
  // The destinations' names in the spooler's order.
  virtual Result<std::vector<std::string>> printer_names() = 0;
  // Hands the job to the spooler and answers once it accepted it (the job
  // number) or refused it (the spooler's own text).
  virtual Result<int> submit(const PrintJob& job) = 0;
  // The media the destination supports, in the spooler's order.
  virtual Result<std::vector<PrintMedia>> media(std::string_view printer) = 0;
};

// The CUPS server that the user's settings name (CUPS_SERVER, client.conf).
std::unique_ptr<Printing> system_printing();
// A CUPS server at "host:port" (tests run their own).
std::unique_ptr<Printing> cups_printing(std::string server);

}  // namespace vontrel::platform
