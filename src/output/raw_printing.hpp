#pragma once
// Bytes sent to a printer unchanged, as one raw job.
#include "platform/core/printing.hpp"
#include "records/output_requests.hpp"
#include "records/replies.hpp"

namespace vontrel::output {

// The printer name is used exactly as received (a blank one is refused with
// "Missing printer"); the job is named `docName`, even when empty, else
// "VONTREL Raw Command". Answers once the spooler accepted or refused it.
// No bytes make no job: the answer is then the spooler's word on whether
// the printer exists.
records::PrintPdfReply raw_print(platform::Printing& spooler, const records::PrintRawRequest& request);

}  // namespace vontrel::output
