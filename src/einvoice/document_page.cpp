#include "einvoice/document_page.hpp"

#include <date/date.h>
#include <fmt/format.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "shared/ascii.hpp"
#include "shared/json_readers.hpp"
#include "shared/xml_text.hpp"

namespace vontrel::einvoice {
namespace {

// A decimal float as a whole: optional sign, digits with an optional point,
// optional exponent. Hex, "inf" and "nan" are no amounts.
bool page_decimal_number(std::string_view text, double& out) {
  std::size_t n = 0;
  if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
  std::size_t digits = 0;
  while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n, ++digits;
  if (n < text.size() && text[n] == '.') {
    ++n;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n, ++digits;
  }
  if (digits == 0) return false;
  if (n < text.size() && (text[n] == 'e' || text[n] == 'E')) {
    ++n;
    if (n < text.size() && (text[n] == '+' || text[n] == '-')) ++n;
    std::size_t exponent_digits = 0;
    while (n < text.size() && std::isdigit(static_cast<unsigned char>(text[n]))) ++n, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  if (n != text.size()) return false;
  out = std::strtod(std::string(text).c_str(), nullptr);
  return std::isfinite(out);
}

constexpr const char* document_page_style = R"(*{box-sizing:border-box}
html,body{margin:0;min-height:100%;background:#fff;color:#313e4a;font:14px/20px Tahoma,Arial,sans-serif}
.portal-header{height:50px;border-bottom:1px solid #eff4f9;display:flex;align-items:center;gap:10px;padding:0 40px}
.brand{display:flex;align-items:center;gap:10px;min-width:220px}
.brand img{height:46px;width:auto;object-fit:contain}
.brand-name{font-size:18px;line-height:1.15;color:#173755}
.header-actions{margin-left:auto;display:flex;align-items:center;gap:12px;font-size:14px;color:#1d354a;white-space:nowrap}
.switch{width:40px;height:20px;border-radius:12px;background:#2e3192;padding:2px;display:inline-flex;align-items:center}
.switch-dot{width:16px;height:16px;border-radius:50%;background:#fff;box-shadow:0 1px 2px #0005}
.divider{color:#b26b38;font-size:18px;font-weight:300}
.login{width:80px;height:32px;display:flex;align-items:center;justify-content:center;background:#2e3192;color:#fff;border-radius:2px}
main{max-width:1120px;margin:0 auto;padding:30px 32px 20px}
.version{text-align:right;font-size:18px;margin-bottom:10px}
.invoice-title{font-size:24px;line-height:30px;font-weight:400;margin:0 0 6px}
.invoice-line{font-size:14px;line-height:20px;margin-bottom:4px;color:#425466;word-break:break-all}
.muted{color:#a19f9d;margin-right:4px}
.valid{display:flex;align-items:center;gap:5px;color:#52d976;font-size:14px;font-weight:bold;margin-top:8px}
.check{display:inline-flex;align-items:center;justify-content:center;width:20px;height:20px;border:1px solid #52d976;border-radius:50%;font:14px Arial,sans-serif}
.panel{margin-top:40px;border:1px solid #e2e6ea;box-shadow:0 0 2px #0000001f,0 2px 4px #00000024;padding:32px}
.fields{display:grid;grid-template-columns:1fr 1fr;column-gap:40px;row-gap:30px}
.field-label{display:block;font-size:14px;line-height:20px;font-weight:600;margin-bottom:5px;color:#23384d}
.field-value{height:32px;border:1px solid #605e5c;border-radius:2px;display:flex;align-items:center;padding:0 8px;font-size:14px;line-height:20px;color:#243c52;word-break:break-all}
.thanks{text-align:center;font-weight:bold;font-size:10px;line-height:20px;color:#29455d;margin-top:30px}
@media (max-width:600px){
.portal-header{height:40px;padding:0 10px}
.brand{min-width:0}
.brand img{height:38px}
.brand-name{font-size:16px}
.header-actions{display:none}
main{padding:20px 15px}
.fields{grid-template-columns:1fr;row-gap:10px}
.panel{margin-top:25px;padding:20px}
}
)";

// The page around the style, the logo's address, the version, the type, the
// number, the UUID, the status and the cells, in that order.
constexpr std::string_view document_page_html = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>MyInvois Portal</title>
<style>
{}</style>
</head>
<body>
<header class="portal-header">
<div class="brand"><img src="{}" alt="LHDN Malaysia"><span class="brand-name">MyInvois<br>Portal</span></div>
<div class="header-actions"><span>Light</span><span class="switch" aria-hidden="true"><span class="switch-dot"></span></span><span>Dark</span><span>FAQ</span><span>EN</span><span class="divider">|</span><span>BM</span><span class="login">Log In</span></div>
</header>
<main>
<div class="version">v{}</div>
<h1 class="invoice-title">{}</h1>
<div class="invoice-line"><span class="muted">e-Invoice No.</span>{}</div>
<div class="invoice-line"><span class="muted">UUID:</span>{}</div>
<div class="valid"><span class="check">&#10003;</span>{}</div>
<section class="panel">
<div class="fields">
{}</div>
<div class="thanks">Thank you for using MyInvois Portal, Lembaga Hasil Dalam Negeri Malaysia (LHDNM)</div>
</section>
</main>
</body>
</html>
)";

}  // namespace

std::string html_escape(std::string_view text) { return shared::xml_text(text, {}); }

std::string html_attribute_escape(std::string_view text) { return shared::xml_text(text, {.quote = true}); }

std::string json_first_nonblank_text(const Json& value, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    std::string text = shared::json_text(value, key);
    if (!text.empty()) return text;
  }
  return {};
}

std::string myt_datetime_text(std::string_view text) {
  const std::string source(text);
  // Separator T, t or a blank; an offset Z or numeric.
  if (source.size() < 20 || !(source[10] == 'T' || source[10] == 't' || source[10] == ' ')) return source;
  std::string normal = source;
  normal[10] = 'T';
  const char last = normal.back();
  if (last == 'z' || last == 'Z') normal.back() = 'Z';
  std::istringstream in(normal);
  date::sys_time<std::chrono::nanoseconds> instant;
  if (normal.back() == 'Z') {
    in >> date::parse("%FT%TZ", instant);
  } else {
    std::chrono::minutes offset{};
    in >> date::parse("%FT%T%Ez", instant, offset);
  }
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return source;
  const auto local = date::floor<std::chrono::seconds>(instant) + std::chrono::hours(8);
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<std::chrono::seconds> clock{local - day};
  const long hour24 = clock.hours().count();
  const long hour12 = hour24 % 12 == 0 ? 12 : hour24 % 12;
  return fmt::format("{}/{}/{} {}:{:02}:{:02} {}", static_cast<unsigned>(ymd.day()), static_cast<unsigned>(ymd.month()),
                     static_cast<int>(ymd.year()), hour12, clock.minutes().count(), clock.seconds().count(),
                     hour24 < 12 ? "AM" : "PM");
}

std::string einvoice_amount_text(std::string_view amount, std::string_view currency_code) {
  if (amount.empty()) return {};
  const std::string currency = shared::eq_ignore_ascii_case(currency_code, "MYR") ? "RM" : std::string(currency_code);
  double number = 0;
  const std::string shown = page_decimal_number(amount, number) ? fmt::format("{:.2f}", number) : std::string(amount);
  return fmt::format("{}   {}", currency, shown);
}

namespace {

// The page's labelled cells, each value escaped.
std::string document_page_fields(const Json& summary) {
  const std::string supplier = json_first_nonblank_text(summary, {"issuerName", "supplierName"});
  const std::string buyer = json_first_nonblank_text(summary, {"receiverName", "buyerName"});
  const std::string amount = einvoice_amount_text(json_first_nonblank_text(summary, {"totalPayableAmount"}),
                                                  json_first_nonblank_text(summary, {"documentCurrencyCode"}));
  const std::string issued = myt_datetime_text(json_first_nonblank_text(summary, {"dateTimeIssued"}));
  // The key is spelt as MyInvois spells it.
  const std::string received = myt_datetime_text(json_first_nonblank_text(summary, {"dateTimeRecevied"}));
  const std::string validated = myt_datetime_text(json_first_nonblank_text(summary, {"dateTimeValidated"}));

  std::string fields;
  const std::pair<const char*, const std::string*> cells[] = {
      {"Supplier Name", &supplier},
      {"Buyer Name", &buyer},
      {"Total Payable Amount", &amount},
      {"Issuance Date &amp; Time", &issued},
      {"Submission Date &amp; Time", &received},
      {"Validation Date &amp; Time", &validated},
  };
  for (const auto& [label, value] : cells)
    fields += fmt::format("<div><span class=\"field-label\">{}</span><div class=\"field-value\">{}</div></div>\n",
                          label, html_escape(*value));
  return fields;
}

}  // namespace

http_api::Response einvoice_document_page(const Json& summary, std::string_view page_host) {
  auto or_default = [](std::string text, const char* fallback) { return text.empty() ? std::string(fallback) : text; };
  const std::string status = or_default(json_first_nonblank_text(summary, {"status"}), "Valid");
  const std::string type = or_default(json_first_nonblank_text(summary, {"typeName"}), "Invoice");
  const std::string version = or_default(json_first_nonblank_text(summary, {"typeVersionName"}), "1.0");
  const std::string number = json_first_nonblank_text(summary, {"internalId"});
  const std::string uuid = json_first_nonblank_text(summary, {"uuid"});
  const std::string logo = html_attribute_escape(fmt::format("https://{}/logo64.png", page_host));

  http_api::Response response;
  response.status = 200;
  response.content_type = "text/html; charset=utf-8";
  response.headers.add("cache-control", "no-store");
  response.body = fmt::format(document_page_html, document_page_style, logo, html_escape(version), html_escape(type),
                              html_escape(number), html_escape(uuid), html_escape(status),
                              document_page_fields(summary));
  return response;
}

}  // namespace vontrel::einvoice
