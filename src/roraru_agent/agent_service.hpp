#pragma once
// The center agent library, in the order a run's data flows through it.
// Open first: connection_loop.hpp (one attempt after another).
//   main.cpp, agent_service (this file), agent_paths, agent_log,
//   agent_runtime: the run
//   agent_config, counter_db: the configuration from the counter database
//   connection_loop, center_client, roraru_session: the session with the center
//   ws_url, ws_connection, connection_run.cpp, ws_timings: the WebSocket run
//   roraru_messages: the center's messages, one by one
//   downsync, payload_compact, apply_frame, table_reconcile: data sets
//   brought down (held as their received text) and applied
//   settings_dataset, users_dataset, promotion_datasets, payment_types_dataset
//   touch_panel_snapshot: the snapshot uploaded on request
//   posting_request, posting_list, posting_snapshot, posting_rows,
//   posting_store: the center posting against the counter database
//
// The agent program's entry: console mode with "--console", otherwise a
// service started by the service manager, which reports Running at once,
// turns Stop and Shutdown into the stop flag and reports Stopped once the
// connection loop has ended.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/service_host.hpp"
#include "roraru_agent/connection_loop.hpp"

namespace vontrel::roraru_agent {

inline constexpr const char* agent_service_name = "VONTREL7RoraruAgent";

// The control handler: Stop and Shutdown set the flag, Interrogate does
// nothing; each answers done. Any other control is not implemented.
std::uint32_t agent_service_control(platform::ServiceControl control, StopFlag& stop_requested);

// Runs the service on the calling thread until the connection loop ends.
void agent_service_main(platform::ServiceHost& host, const LoopSleep& sleep = sleep_unless_stopped);

using ServiceHostConnect = std::function<Result<std::unique_ptr<platform::ServiceHost>>()>;

// The process's exit status for its arguments (the program path first).
int agent_main(const std::vector<std::string>& arguments,
               const ServiceHostConnect& connect = platform::service_host_connect);

}  // namespace vontrel::roraru_agent
