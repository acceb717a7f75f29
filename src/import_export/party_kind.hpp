#pragma once
// What differs between a customer and a supplier in the accounting
// database: their tables, ledger account types, registry defaults and the
// words the messages and answers use.
#include <string_view>

namespace vontrel::import_export {

struct PartyKind {
  std::string_view master_table;
  std::string_view branch_table;  // also the name of its key generator
  std::string_view control_type;  // SPECIALACCTYPE of the control account
  std::string_view account_type;  // ACCTYPE of the party's own account
  std::string_view party_type;    // SPECIALACCTYPE of the party's own account
  std::string_view registry_prefix;
  std::string_view kind_word;  // in control account messages
  std::string_view name;       // `type` of the answer
  bool customer;
};

inline constexpr PartyKind customer_party{"AR_CUSTOMER", "AR_CUSTOMERBRANCH", "DC", "CA", "DR", "DefaultCustomer",
                                          "Debtor",      "Customer",          true};
inline constexpr PartyKind supplier_party{"AP_SUPPLIER",     "AP_SUPPLIERBRANCH", "CC",       "CL", "CR",
                                          "DefaultSupplier", "Creditor",          "Supplier", false};

}  // namespace vontrel::import_export
