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

// The spooler's text of the last failed request on this thread.
Error cups_error() {
  const char* text = cupsLastErrorString();
  return Error{text != nullptr && *text != '\0' ? text : "The print spooler refused the request."};
}

bool request_succeeded() { return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE; }

std::string printer_resource(const std::string& name) {
  char resource[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, resource, sizeof resource, "ipp", nullptr, "localhost", 0, "/printers/%s",
                   name.c_str());
  // Only the path counts for the server: "/printers/<name>".
  std::string_view uri(resource);
  return std::string(uri.substr(uri.find("/printers/")));
}

// A request about one destination, addressed by its URI.
ipp_t* printer_request(ipp_op_t operation, const std::string& name) {
  ipp_t* request = ippNewRequest(operation);
  char uri[1024];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", name.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  return request;
}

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
    if (count == 0 && !request_succeeded() && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
      return std::unexpected(cups_error());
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
    // Every request goes over this connection: the library's convenience
    // calls would look for the destination on the default server instead.
    const std::string resource = printer_resource(name);
    ipp_t* request = printer_request(IPP_OP_CREATE_JOB, name);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.title.c_str());
    cups_option_t* options = nullptr;
    int option_count = 0;
    for (const JobOption& option : job.options)
      option_count = cupsAddOption(option.name.c_str(), option.value.c_str(), option_count, &options);
    cupsEncodeOptions2(request, option_count, options, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, option_count, options, IPP_TAG_JOB);
    cupsFreeOptions(option_count, options);
    ipp_t* response = cupsDoRequest(http->get(), request, resource.c_str());
    ipp_attribute_t* id_attribute = response != nullptr ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)
                                                        : nullptr;
    const int id = id_attribute != nullptr && request_succeeded() ? ippGetInteger(id_attribute, 0) : 0;
    ippDelete(response);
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
    if (cupsFinishDocument(http->get(), name.c_str()) > IPP_STATUS_OK_EVENTS_COMPLETE)
      return std::unexpected(cups_error());
    return id;
  }

  Result<std::vector<PrintMedia>> media(std::string_view printer) override {
    auto http = connect();
    if (!http) return std::unexpected(http.error());
    const std::string name(printer);
    ipp_t* request = printer_request(IPP_OP_GET_PRINTER_ATTRIBUTES, name);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "media-supported");
    ipp_t* response = cupsDoRequest(http->get(), request, printer_resource(name).c_str());
    if (response == nullptr || !request_succeeded()) {
      ippDelete(response);
      return std::unexpected(cups_error());
    }
    std::vector<PrintMedia> list;
    if (ipp_attribute_t* supported = ippFindAttribute(response, "media-supported", IPP_TAG_ZERO)) {
      for (int i = 0; i < ippGetCount(supported); ++i) {
        const char* keyword = ippGetString(supported, i, nullptr);
        // The custom size range is a limit, not a paper.
        if (keyword == nullptr || std::string_view(keyword).starts_with("custom_")) continue;
        const pwg_media_t* size = pwgMediaForPWG(keyword);
        if (size == nullptr) continue;
        list.push_back({keyword, size->ppd != nullptr ? size->ppd : keyword, size->width, size->length});
      }
    }
    ippDelete(response);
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
