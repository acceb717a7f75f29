#pragma once
// Numbers of the Firebird remote protocol that this client speaks: operation
// codes, the connect and attach parameter items, statement information items
// and the message description language used to describe fetched rows.
#include <cstdint>

namespace vontrel::accounting::fb_wire {

enum Op : std::int32_t {
  op_connect = 1,
  op_exit = 2,
  op_accept = 3,
  op_reject = 4,
  op_disconnect = 6,
  op_response = 9,
  op_attach = 19,
  op_detach = 21,
  op_transaction = 29,
  op_commit = 30,
  op_rollback = 31,
  op_commit_retaining = 50,
  op_allocate_statement = 62,
  op_execute = 63,
  op_fetch = 65,
  op_fetch_response = 66,
  op_free_statement = 67,
  op_prepare_statement = 68,
  op_info_sql = 70,
  op_dummy = 71,
  op_rollback_retaining = 86,
  op_cont_auth = 92,
  op_accept_data = 94,
  op_crypt = 96,
  op_cond_accept = 98,
};

inline constexpr std::int32_t connect_version3 = 3;
inline constexpr std::int32_t arch_generic = 1;
// Protocol 13, the first with authentication plugins and wire encryption;
// the high flag marks the versions of Firebird proper.
inline constexpr std::int32_t protocol_version13 = 0x8000 | 13;
inline constexpr std::int32_t ptype_rpc = 2;
inline constexpr std::int32_t ptype_batch_send = 3;

// Items of the user identification block of op_connect.
enum ConnectItem : std::uint8_t {
  cnct_user = 1,
  cnct_host = 4,
  cnct_user_verification = 6,
  cnct_specific_data = 7,
  cnct_plugin_name = 8,
  cnct_login = 9,
  cnct_plugin_list = 10,
  cnct_client_crypt = 11,
};
inline constexpr std::int32_t wire_crypt_required = 2;

// Database parameter block.
inline constexpr std::uint8_t dpb_version1 = 1;
inline constexpr std::uint8_t dpb_user_name = 28;
inline constexpr std::uint8_t dpb_lc_ctype = 48;
inline constexpr std::uint8_t dpb_sql_dialect = 63;
inline constexpr std::uint8_t dpb_utf8_filename = 77;

// Statement information items.
enum InfoItem : std::uint8_t {
  info_end = 1,
  info_truncated = 2,
  info_sql_select = 4,
  info_sql_describe_vars = 7,
  info_sql_describe_end = 8,
  info_sql_sqlda_seq = 9,
  info_sql_type = 11,
  info_sql_sub_type = 12,
  info_sql_scale = 13,
  info_sql_length = 14,
  info_sql_null_ind = 15,
  info_sql_field = 16,
  info_sql_relation = 17,
  info_sql_owner = 18,
  info_sql_alias = 19,
  info_sql_stmt_type = 21,
  info_sql_records = 23,
  info_req_select_count = 13,
  info_req_insert_count = 14,
  info_req_update_count = 15,
  info_req_delete_count = 16,
};
inline constexpr std::int32_t stmt_type_select = 1;
inline constexpr std::int32_t stmt_type_select_for_update = 12;

// Column types as the server describes them (the low bit marks nullable).
enum SqlType : std::int32_t {
  sql_varying = 448,
  sql_text = 452,
  sql_double = 480,
  sql_float = 482,
  sql_long = 496,
  sql_short = 500,
  sql_timestamp = 510,
  sql_blob = 520,
  sql_d_float = 530,
  sql_array = 540,
  sql_quad = 550,
  sql_type_time = 560,
  sql_type_date = 570,
  sql_int64 = 580,
  sql_boolean = 32764,
  sql_null = 32766,
};

// Message description language of the fetched row layout.
enum Blr : std::uint8_t {
  blr_begin = 2,
  blr_message = 4,
  blr_version5 = 5,
  blr_short = 7,
  blr_long = 8,
  blr_float = 10,
  blr_sql_date = 12,
  blr_sql_time = 13,
  blr_text = 14,
  blr_int64 = 16,
  blr_bool = 23,
  blr_double = 27,
  blr_timestamp = 35,
  blr_varying = 37,
  blr_eoc = 76,
  blr_end = 255,
};

// Status vector argument kinds.
enum StatusArg : std::int32_t {
  arg_end = 0,
  arg_gds = 1,
  arg_string = 2,
  arg_cstring = 3,
  arg_number = 4,
  arg_interpreted = 5,
  arg_warning = 18,
  arg_sql_state = 19,
};

inline constexpr std::int32_t dsql_drop = 2;
inline constexpr std::int32_t fetch_end_of_cursor = 100;

}  // namespace vontrel::accounting::fb_wire
