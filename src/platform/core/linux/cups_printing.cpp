// The spooler through libcups: one connection per call, so that calls from
// several threads never share one and a restarted server is found again.
#include <cups/cups.h>

#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/core/printing.hpp"

namespace vontrel::platform {
namespace {

struct HttpClose {
  void operator()(http_t* http) const { httpClose(http); }
};
using Connection = std::unique_ptr<http_t, HttpClose>;

struct DestFree {
  void operator()(cups_dest_t* dest) const { cupsFreeDests(1, dest); }
};
struct DestInfoFree {
  void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};

// The spooler's text of the last failed request on this thread.
Error cups_error() {
  const char* text = cupsLastErrorString();
  return Error{text != nullptr && *text != '\0' ? text : "The print spooler refused the request."};
}

bool request_succeeded() { return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE; }

class CupsPrinting final : public Printing {
 public:
  // An empty server: the one the user's settings name.
  explicit CupsPrinting(std::string server) : server_(std::move(server)) {}

  Result<std::vector<std::string>> printer_names() override {
    auto http = connect();
    if (!http) return std::unexpected(http.error());
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(http->get(), &dests);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i)
      if (dests[i].instance == nullptr) names.emplace_back(dests[i].name);
    cupsFreeDests(count, dests);
    // No destination at all is an empty list, not a failure.
    if (count == 0 && !request_succeeded() && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) return std::unexpected(cups_error());
    return names;
  }

  Result<int> submit(const PrintJob& job) override {
    auto http = connect();
    if (!http) return std::unexpected(http.error());
    std::string name = job.printer;
    if (name.empty()) {
      const char* fallback = cupsGetDefault2(http->get());
      if (fallback == nullptr) return fail("No default printer is set.");
      name = fallback;
    }
    cups_option_t* options = nullptr;
    int option_count = 0;
    for (const JobOption& option : job.options)
      option_count = cupsAddOption(option.name.c_str(), option.value.c_str(), option_count, &options);
    const int id = cupsCreateJob(http->get(), name.c_str(), job.title.c_str(), option_count, options);
    cupsFreeOptions(option_count, options);
    if (id == 0) return std::unexpected(cups_error());
    const auto cancel = [&](Error error) -> Result<int> {
      cupsCancelJob2(http->get(), name.c_str(), id, 0);
      return std::unexpected(std::move(error));
    };
    if (cupsStartDocument(http->get(), name.c_str(), id, job.title.c_str(), job.format.c_str(), 1) !=
        HTTP_STATUS_CONTINUE)
      return cancel(cups_error());
    if (!job.document.empty() &&
        cupsWriteRequestData(http->get(), job.document.data(), job.document.size()) != HTTP_STATUS_CONTINUE)
      return cancel(cups_error());
    if (cupsFinishDocument(http->get(), name.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE) return std::unexpected(cups_error());
    return id;
  }

  Result<std::vector<PrintMedia>> media(std::string_view printer) override {
    auto http = connect();
    if (!http) return std::unexpected(http.error());
    const std::string name(printer);
    std::unique_ptr<cups_dest_t, DestFree> dest(cupsGetNamedDest(http->get(), name.c_str(), nullptr));
    if (!dest) {
      if (request_succeeded()) return fail(fmt::format("The printer {} does not exist.", name));
      return std::unexpected(cups_error());
    }
    std::unique_ptr<cups_dinfo_t, DestInfoFree> info(cupsCopyDestInfo(http->get(), dest.get()));
    if (!info) return std::unexpected(cups_error());
    std::vector<PrintMedia> list;
    const unsigned flags = CUPS_MEDIA_FLAGS_DEFAULT;
    const int count = cupsGetDestMediaCount(http->get(), dest.get(), info.get(), flags);
    for (int i = 0; i < count; ++i) {
      cups_size_t size{};
      if (!cupsGetDestMediaByIndex(http->get(), dest.get(), info.get(), i, flags, &size)) continue;
      const char* shown = cupsLocalizeDestMedia(http->get(), dest.get(), info.get(), flags, &size);
      list.push_back({size.media, shown != nullptr ? shown : size.media, size.width, size.length});
    }
    return list;
  }

 private:
  Result<Connection> connect() const {
    std::string host = server_.empty() ? std::string(cupsServer()) : server_;
    int port = ippPort();
    // "host:port"; a local socket path has no port.
    if (!host.empty() && host.front() != '/') {
      if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        port = std::atoi(host.c_str() + colon + 1);
        host.resize(colon);
      }
    }
    http_t* http = httpConnect2(host.c_str(), port, nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000, nullptr);
    // errno no longer holds the connect failure here (the socket was closed
    // after it), so the text names only the server.
    if (http == nullptr)
      return fail(fmt::format("Unable to reach the print spooler at {}.", server_.empty() ? cupsServer() : server_));
    return Connection(http);
  }

  std::string server_;
};

}  // namespace

std::unique_ptr<Printing> system_printing() { return std::make_unique<CupsPrinting>(std::string()); }
std::unique_ptr<Printing> cups_printing(std::string server) {
  return std::make_unique<CupsPrinting>(std::move(server));
}

}  // namespace vontrel::platform
