#pragma once
// The program's local HTTP API: every subsystem's routes, composed in one
// place, and the fallback for every other path.
#include "app/program_context.hpp"
#include "http_api/hosted.hpp"
#include "http_api/router.hpp"
#include "shared/error.hpp"

namespace vontrel::app {

// Adds the routes of every subsystem, each on its state in `program` (which
// must outlive the router), then installs the fallback, which forwards the
// legacy data-sync paths to the hosted server of `hosted` and answers the
// rest itself. Fails when two subsystems register one route.
Result<void> add_program_routes(http_api::Router& router, ProgramContext& program, http_api::HostedSettings hosted);

}  // namespace vontrel::app
