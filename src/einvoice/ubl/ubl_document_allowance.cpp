#include "einvoice/ubl/ubl_document_allowance.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace vontrel::einvoice {
namespace {

// The position of the largest taxable amount that `fits` allows, the first
// of equals; none when no subtotal fits.
template <typename Fits>
std::optional<std::size_t> largest(std::span<const UblCents> taxables, Fits fits) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < taxables.size(); ++i) {
    if (fits(i) && (!found || taxables[i] > taxables[*found])) found = i;
  }
  return found;
}

}  // namespace

void share_document_allowance(std::span<UblCents> taxables, UblCents allowance) {
  if (allowance == 0 || taxables.empty()) return;
  std::vector<bool> sharing(taxables.size());
  UblCents base = 0;
  for (std::size_t i = 0; i < taxables.size(); ++i) {
    sharing[i] = taxables[i] > 0;
    if (sharing[i]) base += taxables[i];
  }
  // An allowance beyond what the sharing subtotals hold would turn one of
  // them negative; a charge only makes them larger.
  const UblCents taken = base == 0 ? 0 : allowance > 0 ? std::min(allowance, base) : allowance;
  UblCents left = taken;
  for (std::size_t i = 0; i < taxables.size(); ++i) {
    if (!sharing[i]) continue;
    const UblCents share = taken * taxables[i] / base;  // toward zero
    taxables[i] -= share;
    left -= share;
  }
  // Fewer cents than there are sharing subtotals. With an allowance the
  // largest may hold less than them, so the rest goes on to the next.
  while (left != 0) {
    auto at = largest(taxables, [&](std::size_t i) { return sharing[i] && (left < 0 || taxables[i] > 0); });
    const UblCents cents = left > 0 ? std::min(left, taxables[*at]) : left;
    taxables[*at] -= cents;
    left -= cents;
  }
  const UblCents rest = allowance - taken;
  if (rest == 0) return;
  std::optional<std::size_t> at;
  if (rest > 0) {
    // Away from zero on the subtotal of the other sign that is furthest from it.
    for (std::size_t i = 0; i < taxables.size(); ++i) {
      if (taxables[i] < 0 && (!at || taxables[i] < taxables[*at])) at = i;
    }
  }
  if (!at) at = largest(taxables, [](std::size_t) { return true; });
  taxables[*at] -= rest;
}

void append_document_allowance(std::string& out, std::string_view currency, UblCents allowance) {
  if (allowance == 0) return;
  out += allowance > 0 ? "  <cac:AllowanceCharge><cbc:ChargeIndicator>false</cbc:ChargeIndicator>"
                         "<cbc:AllowanceChargeReason>Bill discount</cbc:AllowanceChargeReason>"
                       : "  <cac:AllowanceCharge><cbc:ChargeIndicator>true</cbc:ChargeIndicator>"
                         "<cbc:AllowanceChargeReason>Bill charge</cbc:AllowanceChargeReason>";
  append_cents_element(out, "cbc:Amount", currency, cents_magnitude(allowance));
  out += "</cac:AllowanceCharge>\n";
}

void append_document_allowance_total(std::string& out, std::string_view currency, UblCents allowance) {
  if (allowance > 0) {
    append_cents_line(out, "    ", "cbc:AllowanceTotalAmount", currency, allowance);
  } else if (allowance < 0) {
    append_cents_line(out, "    ", "cbc:ChargeTotalAmount", currency, -allowance);
  }
}

}  // namespace vontrel::einvoice
