#pragma once
// The status row a MyInvois route hands to the write-back after a successful
// exchange, shaped from the route's request and the reply it has just built
// for the front end. Members are read under their keys exactly as written.
#include <optional>
#include <string_view>

#include "shared/json.hpp"

namespace vontrel::einvoice {

// {docno, irbm_status, irbm_uuid, irbm_longid, irbm_internalid,
// submissiontype, forceUpdate true[, ardenoapi]}, or none when the request
// has no text docno, when a submission reply has no text uuid, or for any
// route but "/submit_einvoice", "/submit_conso_einvoice" and
// "/validate_einvoice". Pure.
std::optional<Json> einvoice_status_rows_from_response(std::string_view route, const Json& request, const Json& reply);

// Whether the request asks for the write-back: its updateArdenoAcc, under
// that exact key, is the JSON literal true (a text "true" or a 1 is not).
bool einvoice_writeback_requested(const Json& request);

}  // namespace vontrel::einvoice
