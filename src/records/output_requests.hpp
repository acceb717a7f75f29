#pragma once
// Request records of the printing commands and of the e-mail command. Read
// them with read_from_value<R> (record_io.hpp) from the argument `req`
// (`email` for EmailRequest).
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "records/record_io.hpp"
#include "shared/json.hpp"

namespace vontrel::records {

// print_pdf
struct PrintPdfRequest {
  std::string pdfBase64;
  std::optional<std::string> printer;
  std::optional<Json> opts;
};

// print_raw
struct PrintRawRequest {
  std::string dataBase64;
  std::optional<std::string> printer;
  std::optional<std::string> docName;
};

// print_html_direct
struct DirectPrintRequest {
  std::string html;
  double widthMm = 0;
  double heightMm = 0;
  std::string printer;
};

// render_vector_pdf
struct VectorPdfRequest {
  std::string html;
  double widthMm = 0;
  double heightMm = 0;
};

// send_smtp_email. `password` is a secret: never log or echo it.
struct EmailRequest {
  std::string to;
  std::string subject;
  std::string body;
  std::optional<std::string> attachment;
  std::optional<std::string> attachmentName;
  std::string smtpHost;
  std::uint16_t smtpPort = 0;
  std::string smtpAuth;
  std::string loginName;
  std::string password;
};

}  // namespace vontrel::records
