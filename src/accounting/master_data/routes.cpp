/*
 * Builds the table of master-data paths and registers each one with the router as a POST handler.
 * The operations behind the paths take different arguments, so small adapters bring them to one
 * signature of request and login defaults, binding the query, the cloud client or the parsed body
 * on the way. The handlers keep references to the login defaults and the cloud client and read
 * them at request time, long after registration has returned.
 */
#include "accounting/master_data/routes.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "accounting/master_data/cash_sale_number.hpp"
#include "accounting/master_data/company_profile.hpp"
#include "accounting/master_data/list_routes.hpp"
#include "accounting/master_data/item_templates.hpp"
#include "accounting/master_data/route_runner.hpp"
#include "http_api/extract.hpp"
#include "accounting/master_data/price_tags.hpp"
#include "accounting/master_data/stock_group_routes.hpp"
#include "accounting/master_data/stock_location.hpp"
#include "accounting/master_data/supplier_validation.hpp"

namespace vontrel::accounting::master_data {

namespace {

using RouteBody = std::function<http_api::Response(const http_api::Request&, const AccountingLoginDefaults&)>;
using CloudRoute = http_api::Response (*)(const http_api::Request&, const AccountingLoginDefaults&,
                                          const cloud_api::ArdenoApi&);

// A pick list read with its query.
RouteBody query_route(const MasterDataQuery& query) {
  // The query is held by reference and read at each request, so it has to be an object that
  // outlives the router, not a temporary.
  return [&query](const http_api::Request& request, const AccountingLoginDefaults& login_defaults) {
    return ardenoacc_master_data_run(request.headers, query, login_defaults);
  };
}

// A route that may answer from the cloud API.
RouteBody cloud_route(CloudRoute route, const cloud_api::ArdenoApi& api) {
  return [route, &api](const http_api::Request& request, const AccountingLoginDefaults& login_defaults) {
    return route(request, login_defaults, api);
  };
}

// A body that is not JSON is refused before the route's operation runs.
RouteBody with_json_body(auto operation) {
  // The operation is copied into the handler. It receives the parsed body beside the request, so
  // it need not parse again, and the parser's own refusal is returned as the answer.
  return [operation](const http_api::Request& request, const AccountingLoginDefaults& login_defaults) {
    auto body = http_api::json_value_body(request);
    if (!body) return std::move(body.error());
    return operation(request, *body, login_defaults);
  };
}

RouteBody stock_group_save_route(const cloud_api::ArdenoApi& api) {
  return with_json_body(
      [&api](const http_api::Request& request, const Json& body, const AccountingLoginDefaults& login_defaults) {
        return stock_group_save_handle(request.headers, body, login_defaults, api);
      });
}

// Takes no cloud client, unlike the save, because cloning works on the accounting database alone.
RouteBody stock_group_clone_route() {
  return with_json_body(
      [](const http_api::Request& request, const Json& body, const AccountingLoginDefaults& login_defaults) {
        return stock_group_clone_handle(request.headers, body, login_defaults);
      });
}

// `create`: a new price tag, else a change to one.
RouteBody price_tag_save_route(const cloud_api::ArdenoApi& api, bool create) {
  // One handler serves two paths: `create` is fixed at registration, true for /create_pricetag and
  // false for /save_pricetag, and is not read from the request.
  return with_json_body([&api, create](const http_api::Request& request, const Json& body,
                                       const AccountingLoginDefaults& login_defaults) {
    return price_tag_save_handle(request.headers, body, create, login_defaults, api);
  });
}

}  // namespace

Result<void> add_routes(http_api::Router& router, const AccountingLoginDefaults& login,
                        const cloud_api::ArdenoApi& api) {
  // Routes listed without an adapter already have the common signature. A route that needs the
  // cloud client must go through an adapter, since the handler passes on only the request and the
  // login defaults.
  const std::vector<std::pair<std::string, RouteBody>> routes = {
      {"/terms_list", query_route(terms_list_query)},
      {"/gl_acc_list", query_route(gl_acc_list_query)},
      {"/st_locations", query_route(st_locations_query)},
      {"/payment_account_list", query_route(payment_account_list_query)},
      {"/sltax_list", cloud_route(sltax_list_route, api)},
      {"/st_group_acclist", cloud_route(st_group_acclist_route, api)},
      {"/st_projects", st_projects_route},
      {"/get_sy_profile", get_sy_profile_route},
      {"/validate_supplier", validate_supplier_route},
      {"/check_sl_cs_no_available", check_sl_cs_no_available_route},
      {"/create_location", create_location_route},
      {"/st_item_templates", st_item_templates_route},
      {"/st_group", cloud_route(st_group_route, api)},
      {"/save_stock_group", stock_group_save_route(api)},
      {"/clone_stock_group", stock_group_clone_route()},
      {"/st_pricetag", cloud_route(st_pricetag_route, api)},
      {"/save_pricetag", price_tag_save_route(api, false)},
      {"/create_pricetag", price_tag_save_route(api, true)},
      {"/save_stock_template", save_stock_template_route},
  };
  for (const auto& [path, body] : routes) {
    // `body` is captured by copy because the table is local and is gone once registration returns;
    // `login` is captured by reference and must stay alive.
    auto handler = [&login, body](const http_api::Request& request) { return body(request, login); };
    // The first path the router refuses ends the registration with its error; the paths added
    // before it are not taken back.
    if (auto added = router.add("POST", path, handler); !added) return added;
  }
  return {};
}

}  // namespace vontrel::accounting::master_data
