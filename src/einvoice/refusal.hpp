#pragma once
// The failure answer of the e-invoice routes: {"ok": false, "error": text},
// and the status code with reply object that a route body answers.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "http_api/http_types.hpp"
#include "shared/json.hpp"

namespace vontrel::einvoice {

inline Json einvoice_refusal(std::string error) { return Json{{"ok", false}, {"error", std::move(error)}}; }

struct EinvoiceAnswer {
  std::uint16_t status = 200;
  Json body;
  // An outside answer that `body` carries whole, written from its text.
  std::optional<http_api::PassedOnAnswer> passed_on = std::nullopt;
};

inline EinvoiceAnswer einvoice_refused(std::string error, std::uint16_t status = 200) {
  return {status, einvoice_refusal(std::move(error))};
}

}  // namespace vontrel::einvoice
