#include "app/program_routes.hpp"

#include <utility>

#include "accounting/bill_posting_routes/routes.hpp"
#include "accounting/cloud_api/routes.hpp"
#include "accounting/customers/routes.hpp"
#include "accounting/fb_wire/routes.hpp"
#include "accounting/loyalty/routes.hpp"
#include "accounting/master_data/routes.hpp"
#include "accounting/pos_sync/own_settings.hpp"
#include "accounting/pos_sync/routes.hpp"
#include "accounting/stock_documents/routes.hpp"
#include "einvoice/routes.hpp"
#include "http_api/core_routes.hpp"
#include "http_api/fallback.hpp"

namespace vontrel::app {

Result<void> add_program_routes(http_api::Router& router, ProgramContext& program, http_api::HostedSettings hosted) {
  if (auto added = http_api::add_routes(router, program.api); !added) return added;
  if (auto added = accounting::fb_wire::add_routes(router, program.accounting_login); !added) return added;
  if (auto added = accounting::loyalty::add_routes(router, program.accounting_login, program.loyalty); !added)
    return added;
  if (auto added = accounting::master_data::add_routes(router, program.accounting_login, program.ardeno_api); !added)
    return added;
  if (auto added = accounting::stock_documents::add_routes(router, program.accounting_login, program.ardeno_api);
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
  if (auto added = accounting::cloud_api::add_routes(router, program.ardeno_api); !added) return added;
  if (auto added = accounting::bill_posting_routes::add_routes(router, program.accounting_login,
                                                               program.posting_batches);
      !added)
    return added;
  if (auto added = einvoice::add_routes(router, einvoice::local_database_settings_source(program.local_db)); !added)
    return added;
  // Last: it answers every path that no subsystem took.
  http_api::fallback_install(router, std::move(hosted));
  return {};
}

}  // namespace vontrel::app
