#include "app/program_routes.hpp"

#include <utility>

#include "accounting/access/ardenoacc_settings.hpp"
#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/document_posting/routes.hpp"
#include "accounting/cloud_api/routes.hpp"
#include "accounting/customers/routes.hpp"
#include "accounting/fb_wire/routes.hpp"
#include "accounting/loyalty/routes.hpp"
#include "accounting/master_data/routes.hpp"
#include "pos_data_import/pos_data_import.hpp"
#include "accounting/pos_sync/own_settings.hpp"
#include "accounting/pos_sync/routes.hpp"
#include "accounting/stock_documents/routes.hpp"
#include "accounting/studio/studio_routes.hpp"
#include "devices/pole_display.hpp"
#include "devices/second_display_routes.hpp"
#include "accounting/stock_items/routes.hpp"
#include "einvoice/document_viewer.hpp"
#include "einvoice/routes.hpp"
#include "einvoice/status_routes.hpp"
#include "einvoice/submission_routes.hpp"
#include "http_api/core_routes.hpp"
#include "http_api/fallback.hpp"
#include "http_api/upload_proxy.hpp"
#include "import_export/excel_export_route.hpp"
#include "import_export/import_routes.hpp"
#include "localdb/pos_db_connection.hpp"
#include "localdb/settings_store.hpp"
#include "mall_reporting/routes.hpp"
#include "payments/gateway_routes.hpp"
#include "platform/core/wall_clock.hpp"
#include "output/routes.hpp"

namespace vontrel::app {

namespace {

// The studio server's settings: its settings files, else the program's
// setting for its database (empty until configured).
accounting::studio::StudioSettingsSource studio_settings_source(ProgramContext& program) {
  return [&program]() -> Result<accounting::studio::StudioServerSettings> {
    accounting::studio::StudioServerSettings settings;
    settings.candidate_files = accounting::studio::studio_settings_candidates(
        std::filesystem::path(VONTREL_STUDIO_SOURCE_DIR), program.resource_dir);
    // A local database not set up yet has no such setting: the studio then
    // has no server of its own, which its lookup reports when it needs one.
    auto guard = localdb::hold_shared_connection(program.local_db);
    if (!guard) return settings;
    auto database = localdb::setting_value(guard->connection(), accounting::studio::studio_server_database_key);
    if (database) settings.fallback_database = std::move(*database);
    return settings;
  };
}

// The routes that wait on the accounting server: its database, or the
// cloud API where a request asks for it instead.
Result<void> add_accounting_routes(http_api::Router& router, ProgramContext& program) {
  // Each accounting server takes its share of the family's places, so that
  // calls to one that vanished leave the rest to postings to the others.
  const http_api::OutsidePeerRoutes outside(
      router, shared::PeerFamily::accounting,
      [](const http_api::Request& request) { return accounting::accounting_server_key(request.headers); });
  if (auto added = accounting::fb_wire::add_routes(router, program.accounting_login); !added) return added;
  if (auto added = accounting::loyalty::add_routes(router, program.accounting_login, program.loyalty); !added)
    return added;
  if (auto added = accounting::master_data::add_routes(router, program.accounting_login, program.ardeno_api); !added)
    return added;
  if (auto added = accounting::stock_documents::add_routes(router, program.accounting_login, program.ardeno_api);
      !added)
    return added;
  if (auto added = accounting::document_posting::add_routes(router, program.accounting_login); !added) return added;
  if (auto added = accounting::stock_items::add_routes(router, program.accounting_login, program.stock_item_udf_fields,
                                                       program.ardeno_api);
      !added)
    return added;
  if (auto added = accounting::pos_sync::add_routes(router, program.accounting_login,
                                                    accounting::pos_sync::local_secret_settings(program.local_db));
      !added)
    return added;
  if (auto added = accounting::customers::add_routes(router, program.accounting_login, program.customer_dob_column,
                                                     program.ardeno_api);
      !added)
    return added;
  if (auto added = accounting::studio::add_routes(router, studio_settings_source(program), program.accounting_login);
      !added)
    return added;
  if (auto added = accounting::bill_posting_routes::add_routes(router, program.accounting_login,
                                                               program.posting_batches, program.ardeno_api);
      !added)
    return added;
  // The e-invoice states written back into the books.
  if (auto added = einvoice::add_status_routes(router, program.ardeno_api, program.accounting_login); !added)
    return added;
  if (auto added = import_export::add_routes(router, program.accounting_login, platform::system_wall_clock()); !added)
    return added;
  if (auto added = accounting::pos_data_import::add_routes(router, program.accounting_login); !added) return added;
  return import_export::add_export_routes(router, program.qoh_jobs, program.accounting_login);
}

Result<void> add_myinvois_routes(http_api::Router& router, ProgramContext& program) {
  const http_api::OutsidePeerRoutes outside(router, shared::PeerFamily::myinvois);
  if (auto added = einvoice::add_routes(router, einvoice::local_database_settings_source(program.local_db)); !added)
    return added;
  if (auto added = einvoice::add_viewer_routes(router, einvoice::local_database_settings_source(program.local_db));
      !added)
    return added;
  return einvoice::add_submission_routes(router, einvoice::local_database_settings_source(program.local_db),
                                         program.ardeno_api, program.accounting_login);
}

}  // namespace

Result<void> add_program_routes(http_api::Router& router, ProgramContext& program, http_api::HostedSettings hosted) {
  // This machine only: the program's own state, its devices, the second
  // display and the printers.
  if (auto added = http_api::add_routes(router, program.api); !added) return added;
  if (auto added = devices::add_routes(router, *program.devices); !added) return added;
  if (auto added = devices::add_routes(router, program.second_display); !added) return added;
  if (auto added = output::add_routes(router, program.printing); !added) return added;

  // Every other route waits on another machine, under the family of its
  // peers.
  if (auto added = add_accounting_routes(router, program); !added) return added;
  {
    const http_api::OutsidePeerRoutes outside(router, shared::PeerFamily::cloud_api);
    if (auto added = accounting::cloud_api::add_routes(router, program.ardeno_api); !added) return added;
  }
  if (auto added = add_myinvois_routes(router, program); !added) return added;
  {
    const http_api::OutsidePeerRoutes outside(router, shared::PeerFamily::terminals);
    if (auto added = payments::add_routes(router, program.payment_gateways,
                                          payments::local_database_gateway_settings(program.local_db));
        !added)
      return added;
  }
  {
    const http_api::OutsidePeerRoutes outside(router, shared::PeerFamily::malls);
    if (auto added = mall_reporting::add_routes(
            router, {mall_reporting::local_database_mall_settings(program.local_db), platform::system_wall_clock()});
        !added)
      return added;
  }
  const http_api::OutsidePeerRoutes outside(router, shared::PeerFamily::hosted);
  if (auto added = http_api::add_upload_proxy_routes(router, http_api::UploadProxySettings{}); !added) return added;
  // Last: it answers every path that no subsystem took.
  http_api::fallback_install(router, std::move(hosted));
  return {};
}

}  // namespace vontrel::app
