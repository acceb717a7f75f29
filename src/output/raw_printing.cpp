#include "output/raw_printing.hpp"

#include "shared/base64.hpp"
#include "shared/white_space.hpp"

namespace vontrel::output {

records::PrintPdfReply raw_print(platform::Printing& spooler, const records::PrintRawRequest& request) {
  records::PrintPdfReply reply;
  auto bytes = shared::base64_decode_checked(request.dataBase64);
  if (!bytes) {
    reply.error = bytes.error().message;
    return reply;
  }
  if (!request.printer || shared::trim(*request.printer).empty()) {
    reply.error = "Missing printer";
    return reply;
  }
  // The spooler takes no job without a byte: one of none is answered as
  // done once the spooler knows the printer, and none is sent.
  if (bytes->empty()) {
    if (auto known = spooler.media(*request.printer); !known) {
      reply.error = known.error().message;
      return reply;
    }
    reply.ok = true;
    reply.printer = request.printer;
    return reply;
  }
  platform::PrintJob job;
  job.printer = *request.printer;
  job.title = request.docName.value_or("VONTREL Raw Command");
  job.format = std::string(platform::raw_document);
  job.document = std::move(*bytes);
  if (auto accepted = spooler.submit(job); !accepted) {
    reply.error = accepted.error().message;
    return reply;
  }
  reply.ok = true;
  reply.printer = request.printer;
  return reply;
}

}  // namespace vontrel::output
