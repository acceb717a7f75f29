// The stored templates: their schema, their rows, and how a template is found.
#include "localdb/templates.hpp"
#include "localdb/template_scrub.hpp"
#include "localdb/test_connection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "localdb/settings_store.hpp"
#include "localdb/sqlite.hpp"
#include "localdb/test_support.hpp"

namespace vontrel::localdb {
namespace {

namespace fs = std::filesystem;
using dbtest::exec_error;
using dbtest::query_text;
using dbtest::TempFolder;
using dbtest::write_file;

// Every table of the local database with its columns in declaration order.
const std::vector<std::pair<std::string, std::vector<std::string>>> expected_tables = {
    {"sl_cs",
     {"dockey",
      "docdate",
      "postdate",
      "docno",
      "docnoex",
      "code",
      "taxdate",
      "shipper",
      "project",
      "description",
      "area",
      "agent",
      "companyname",
      "address1",
      "address2",
      "address3",
      "address4",
      "phone1",
      "fax1",
      "mobile",
      "attention",
      "transferable",
      "currencyrate",
      "currencycode",
      "terms",
      "docamt",
      "localdocamt",
      "d_amount",
      "cancelled",
      "docref1",
      "docref2",
      "docref3",
      "docref4",
      "p_paymentmethod",
      "p_chequenumber",
      "p_paymentproject",
      "p_amount",
      "p_paidamount",
      "p_docno",
      "branchname",
      "p_bankcharge",
      "salestaxno",
      "servicetaxno",
      "tin",
      "idtype",
      "idno",
      "tourismno",
      "sic",
      "postcode",
      "city",
      "state",
      "country",
      "submissiontype",
      "irbm_uuid",
      "irbm_longid",
      "irbm_status",
      "irbm_internalid",
      "eiv_utc",
      "userIdClose",
      "usc_rounding",
      "usc_closeCb_hd_Id",
      "usc_closed",
      "usc_userIdClose",
      "usc_posted",
      "usc_postedOn",
      "usc_postedVoid",
      "usc_postedVoidOn",
      "usc_lastPostDateTime",
      "usc_lastPostCount",
      "usc_priceTag",
      "status",
      "usc_isSalesOrder",
      "usc_isCollection",
      "usc_lastReportName",
      "usc_transid",
      "usc_points",
      "usc_pointBalance",
      "usc_pointBalanceCaption",
      "usc_redemptionPoint",
      "usc_redemptionValue",
      "usc_cashier",
      "usc_fnbOrderNo",
      "usc_fnbTableCode",
      "usc_fnbIsTakeAway",
      "usc_fnbPax",
      "usc_voucherNo",
      "usc_voucherAmount",
      "usc_voucherItemCode",
      "usc_voucherList",
      "usc_freeqr",
      "usc_queueNo",
      "usc_lastFormat"}},
    {"sl_csdtl",
     {"dtlkey",
      "dockey",
      "seq",
      "itemcode",
      "project",
      "batch",
      "location",
      "description",
      "description2",
      "qty",
      "uom",
      "disc",
      "unitprice",
      "amount",
      "remark2",
      "printable",
      "account",
      "localamount",
      "deliverydate",
      "transferable",
      "initialpurchasecost",
      "rate",
      "suomqty",
      "sqty",
      "taxinclusive",
      "tax",
      "taxamt",
      "localtaxamt",
      "taxableamt",
      "taxrate",
      "irbm_classification",
      "tariff",
      "taxexemptionreason",
      "exempted_taxrate",
      "exempted_taxamt",
      "usc_discvalue",
      "usc_barcode",
      "usc_is_scale_item",
      "usc_appliedDiscType",
      "usc_serialno",
      "usc_refcost",
      "usc_itemNo",
      "usc_isSubItem",
      "usc_isSubItemOf",
      "usc_remark",
      "usc_promoType",
      "usc_promoTypeID",
      "usc_refPrice",
      "usc_minPrice",
      "description3",
      "usc_promoterQty",
      "usc_qoh"}},
    {"sl_csdtl_promoter", {"id", "dtlkey", "seq", "salesby"}},
    {"sl_cs_so",
     {"dockey",
      "docdate",
      "postdate",
      "docno",
      "docnoex",
      "code",
      "taxdate",
      "shipper",
      "project",
      "description",
      "area",
      "agent",
      "companyname",
      "address1",
      "address2",
      "address3",
      "address4",
      "phone1",
      "fax1",
      "mobile",
      "attention",
      "transferable",
      "currencyrate",
      "currencycode",
      "terms",
      "docamt",
      "localdocamt",
      "d_amount",
      "cancelled",
      "docref1",
      "docref2",
      "docref3",
      "docref4",
      "p_paymentmethod",
      "p_chequenumber",
      "p_paymentproject",
      "p_amount",
      "p_paidamount",
      "p_docno",
      "branchname",
      "p_bankcharge",
      "salestaxno",
      "servicetaxno",
      "tin",
      "idtype",
      "idno",
      "tourismno",
      "sic",
      "postcode",
      "city",
      "state",
      "country",
      "submissiontype",
      "irbm_uuid",
      "irbm_longid",
      "irbm_status",
      "irbm_internalid",
      "eiv_utc",
      "udf_closeCb_hd_Id",
      "udf_closed",
      "userIdClose",
      "usc_rounding",
      "usc_closeCb_hd_Id",
      "usc_closed",
      "usc_userIdClose",
      "udf_priceTag",
      "usc_posted",
      "usc_postedOn",
      "usc_postedVoid",
      "usc_postedVoidOn",
      "usc_lastPostDateTime",
      "usc_lastPostCount",
      "usc_priceTag",
      "status",
      "usc_collectedDeposit",
      "usc_depositDocNo",
      "location",
      "usc_closedDateTime",
      "usc_collectionDate",
      "usc_collectionTime"}},
    {"sl_csdtl_so",
     {"dtlkey",
      "dockey",
      "seq",
      "itemcode",
      "project",
      "batch",
      "location",
      "description",
      "description2",
      "qty",
      "uom",
      "disc",
      "unitprice",
      "amount",
      "remark2",
      "printable",
      "account",
      "localamount",
      "deliverydate",
      "transferable",
      "initialpurchasecost",
      "rate",
      "suomqty",
      "sqty",
      "taxinclusive",
      "tax",
      "taxamt",
      "localtaxamt",
      "taxableamt",
      "taxrate",
      "irbm_classification",
      "tariff",
      "taxexemptionreason",
      "exempted_taxrate",
      "exempted_taxamt",
      "usc_discvalue",
      "usc_barcode",
      "usc_is_scale_item",
      "usc_serialno",
      "usc_appliedDiscType",
      "usc_remark",
      "usc_promoType",
      "usc_promoTypeID",
      "description3",
      "usc_qoh"}},
    {"payment_received",
     {"id", "amount", "payment_id", "payment_name", "account_code", "account_name", "payment_type", "sl_cs_dockey",
      "docNo", "usc_transid", "tender"}},
    {"payment_received_so",
     {"id", "amount", "payment_id", "payment_name", "account_code", "account_name", "payment_type", "sl_cs_dockey",
      "docNo", "sl_cs_so_dockey", "usc_transid"}},
    {"cb_hd",
     {"id",
      "openingbalance",
      "docdate",
      "closeDate",
      "closedatetime",
      "closed",
      "cashAmount",
      "otherAmount",
      "CashInOutAmount",
      "closingbalance",
      "voidAmount",
      "taxAmount",
      "discountAmount",
      "SalesReturnAmount",
      "so_depositAmount",
      "so_balanceAmount",
      "redemptionAmount",
      "countBill",
      "countBillVoid",
      "countVoidSr",
      "userIdOpen",
      "opendatetime",
      "userIdClose",
      "usc_posted",
      "usc_postedOn",
      "udf_status",
      "posted",
      "postedOn",
      "postDocNo",
      "uploadDateTime",
      "countedcashamount",
      "countedcashdirect",
      "previousclosedatetime",
      "unclosedatetime",
      "reclose_pending",
      "repost_required",
      "post_identity"}},
    {"cb_dt", {"id", "cb_hd_id", "dateTime", "tranType", "seq", "userId", "description", "debit", "credit"}},
    {"cb_countedcash", {"id", "cb_hd_id", "cashvalue", "quantity", "subtotal"}},
    {"counter_unclose_log",
     {"id", "counterId", "action", "datetime", "userId", "userName", "authorizedBy", "authorizedName",
      "previousCloseDateTime", "closeDateTime", "closingBalance", "usePrevious", "postIdentity"}},
    {"submitted_conso",
     {"id", "docdate", "datefrom", "dateto", "amount", "taxamt", "irbm_uuid", "irbm_longid", "irbm_internalid",
      "irbm_status", "submitby", "submitdatetime", "doccount"}},
    {"numbering", {"typeno", "nextno"}},
    {"cache_pos_cart",
     {"id", "items", "header", "timeStamp", "companyname", "attention", "mobile", "phone1", "taxreturnaccount"}},
    {"roraru_posting_lease", {"selection", "request_id", "expires_at"}},
    {"vontrel_roraru_applied", {"dataset", "revision", "checksum", "applied_at"}},
    {"sl_qt",
     {"dockey", "docno", "docdate", "code", "companyname", "project", "agent", "description", "docamt", "payload",
      "details"}},
    {"sl_qt_post",
     {"dockey", "source_token", "posted_at", "remote_dockey", "remote_updatecount", "posting", "started_at",
      "last_error"}},
    {"sl_qt_status_log",
     {"id", "quotation_key", "status", "event_time", "cashier", "email_address", "phone_number", "address", "po_number",
      "bill_number", "noted", "due_for_event"}},
    {"sl_qt_term_choice", {"kind", "value"}},
    {"customers",
     {"code",
      "controlaccount",
      "companyname",
      "companyname2",
      "companycategory",
      "area",
      "agent",
      "biznature",
      "creditterm",
      "creditlimit",
      "overduelimit",
      "statementtype",
      "currencycode",
      "outstanding",
      "allowexceedcreditlimit",
      "addpdctocrlimit",
      "agingon",
      "status",
      "pricetag",
      "creationdate",
      "tax",
      "taxexemptno",
      "taxexpdate",
      "registerno",
      "gstno",
      "taxarea",
      "remark",
      "lastmodified",
      "salestaxno",
      "servicetaxno",
      "tin",
      "brn2",
      "idtype",
      "idno",
      "tourismno",
      "sic",
      "submissiontype",
      "address2",
      "address3",
      "address4",
      "postcode",
      "city",
      "state",
      "country",
      "attention",
      "phone1",
      "mobile",
      "fax1",
      "email",
      "address1",
      "dob",
      "expiredate"}},
    {"terms", {"code"}},
    {"sltax",
     {"code", "description", "qoh", "stockgroup", "defuom_sl", "defuom_ph", "itemtype", "isactive", "description2",
      "shelf", "remark1", "remark2", "serialnumber", "stockcontrol", "description3", "sltax", "phtax", "tariff",
      "irbm_classification"}},
    {"sltax_list", {"code", "description", "taxrate", "isdefault", "taxinclusive"}},
    {"eiv_submissiontype", {"id", "typeName", "typeValue"}},
    {"payments",
     {"id", "payment_name", "type", "account_code", "account_name", "isDefault", "kickDrawer", "PrintReceiptPcs", "ip",
      "seq"}},
    {"payment_type", {"id", "code", "isactive", "ip", "comm_port"}},
    {"payment_property", {"id", "code", "value"}},
    {"setting_payment_property",
     {"id", "CODE", "VALUE", "CATEGORY", "caption", "DESCRIPTION", "MinValue", "MaxValue", "inputType", "seq",
      "subGroup", "captionRight"}},
    {"payment_type_change_log",
     {"id",
      "payment_received_rowid",
      "counter_id",
      "docno",
      "amount",
      "old_payment_id",
      "old_payment_name",
      "old_account_code",
      "old_account_name",
      "old_payment_type",
      "new_payment_id",
      "new_payment_name",
      "new_account_code",
      "new_account_name",
      "new_payment_type",
      "changed_at",
      "changed_by_userid",
      "changed_by_name",
      "authorized_by_userid",
      "authorized_by_name"}},
    {"cimb_terminal_log",
     {"id", "repliedAt", "startedAt", "terminalName", "amountCents", "commPort", "cashier", "docNo", "resultStatus",
      "statusCode", "statusMessage", "refNo", "response", "savedDocNo"}},
    {"h2h_terminal_log",
     {"id", "attemptId", "repliedAt", "startedAt", "terminalName", "amountCents", "ip", "environment", "merchantId",
      "terminalId", "cashier", "docNo", "resultStatus", "statusCode", "statusMessage", "refNo", "response",
      "responseHistory"}},
    {"mbb_terminal_log",
     {"id", "repliedAt", "startedAt", "terminalName", "amountCents", "commPort", "cashier", "docNo", "resultStatus",
      "statusCode", "statusMessage", "refNo", "response"}},
    {"ntt_terminal_log",
     {"id", "attemptId", "repliedAt", "startedAt", "terminalName", "amountCents", "ip", "cashier", "docNo",
      "resultStatus", "statusCode", "statusMessage", "refNo", "response", "responseHistory"}},
    {"ntt_transc",
     {"id",       "docno",  "datetime", "type",       "recordby",          "amount",          "status", "cardtype",
      "cardname", "cardno", "tid",      "mid",        "approvalcode",      "refno",           "aid",    "tvr",
      "tc",       "entry",  "qrcode",   "walletname", "ori_response_code", "ori_response_msg"}},
    {"tenant_mall", {"id", "mall_name", "report_type", "seq"}},
    {"tenant_log", {"id", "docdate", "time", "status", "message", "report_type", "delivery", "file_name"}},
    {"tenant_document_log", {"id", "report_type", "docno", "submission_kind", "submitted_at", "status", "message"}},
    {"log_audit", {"id", "datetime", "userId", "userName", "activityType", "detail", "refNo", "extra"}},
    {"log_delete_data",
     {"id", "datetime", "deleteby", "delete_cash_sales", "delete_counter_data", "delete_member_points",
      "reset_numbering", "delete_mode", "date_from", "date_to", "deleted_bills", "deleted_counters"}},
    {"sync_queue", {"id", "tableName", "syncedAt"}},
    {"v5_import_map", {"source", "entity", "source_id", "target_id"}},
    {"pos_data_migration", {"code"}},
    {"st_item",
     {"code",
      "description",
      "qoh",
      "stockgroup",
      "defuom_sl",
      "defuom_ph",
      "itemtype",
      "isactive",
      "description2",
      "shelf",
      "remark1",
      "remark2",
      "serialnumber",
      "stockcontrol",
      "description3",
      "sltax",
      "phtax",
      "tariff",
      "irbm_classification",
      "balsqty",
      "costingmethod",
      "udf_is_scale_item",
      "udf_price_revert_qty",
      "udf_expiretype",
      "udf_expiretypevalue",
      "photo",
      "udf_point",
      "lastmodified",
      "defuom_st",
      "udf_templatetype"}},
    {"st_item_uom",
     {"id", "code", "uom", "price", "cost", "refprice", "refcost", "isbase", "rate", "minprice", "lastModified"}},
    {"st_item_barcode", {"id", "barcode", "code", "uom"}},
    {"st_item_price",
     {"DTLKEY", "CODE", "TAGTYPE", "COMPANY", "SEQ", "PRICETAG", "UOM", "QTY", "STOCKVALUE", "DISCOUNT", "DATEFROM",
      "DATETO"}},
    {"st_item_picture", {"code", "picture", "lastmodified"}},
    {"st_item_batch", {"itemcode", "parentkey"}},
    {"st_item_category", {"code", "category"}},
    {"st_item_tpl", {"code", "description", "isactive", "lastmodified"}},
    {"st_item_tpldtl",
     {"code", "seq", "itemcode", "description", "description2", "qty", "uom", "unitamount", "disc", "amount",
      "printable", "remark1", "remark2", "location", "project", "lastmodified"}},
    {"st_batch", {"autokey", "code", "description", "expdate", "isactive"}},
    {"st_category", {"code", "description"}},
    {"st_group",
     {"code", "description", "sales", "salesreturned", "cashsales", "purchase", "cashpurchase", "purchasereturned",
      "balancestock", "costingmethod", "isactive", "lastmodified", "usc_nextAutoNo", "usc_itemCodeFormat",
      "usc_itemCodeNextNo"}},
    {"st_location", {"code", "description"}},
    {"st_pricetag", {"code", "description", "lastModified", "usc_usable"}},
    {"st_project", {"code", "description"}},
    {"scale_rongta", {"id", "department", "code", "description", "ticked", "ip", "header"}},
    {"st_tr",
     {"autokey", "doctype", "dockey", "dtlkey", "itemcode", "location", "batch", "docdate", "docno", "qty", "uom",
      "unitcost", "description", "project", "cancelled"}},
    {"st_tr_sn",
     {"autokey", "doctype", "dockey", "dtlkey", "itemcode", "location", "batch", "serialnumber", "qty", "usc_dtlseq"}},
    {"st_aj", {"dockey", "docno", "docdate", "description"}},
    {"st_ajdtl",
     {"dtlkey", "dockey", "itemcode", "location", "docdate", "qty", "physicalqty", "uom", "unitcost", "project",
      "remark"}},
    {"stand_alone_inventory_state", {"id"}},
    {"ph_pq",
     {"dockey", "docno", "docdate", "postdate", "code", "companyname", "project", "agent", "location", "description",
      "docamt", "cancelled", "currencyrate", "currencycode", "usc_status", "usc_posted", "usc_lastPostCount",
      "usc_lastPostDateTime"}},
    {"ph_pqdtl",
     {"dtlkey", "dockey", "seq", "itemcode", "description", "qty", "uom", "unitprice", "amount", "disc", "rate",
      "project", "location", "tax", "taxamt", "taxrate", "tariff"}},
    {"st_group_pricetag_disc_hd",
     {"id", "datefrom", "dateto", "remark", "minamount", "apply_date_range", "apply_weekdays", "weekdays",
      "use_time_range", "timefrom", "timeto", "apply_month_days", "months", "monthdays", "apply_pwp", "applyfor",
      "applicablemax"}},
    {"st_group_pricetag_disc_dt",
     {"id", "hd_id", "stockgroup", "pricetag", "discount", "itemcode", "description", "uom", "qty", "refprice"}},
    {"buy1free1_hd", {"dockey",           "itemcode",   "description",    "hd_uom",        "buyqty",
                      "discqty",          "disc",       "datefrom",       "dateto",        "pricetag",
                      "lastmodified",     "stockgroup", "discpercent",    "applicablemax", "apply_date_range",
                      "apply_weekdays",   "weekdays",   "use_time_range", "timefrom",      "timeto",
                      "apply_month_days", "months",     "monthdays",      "pricetags",     "minamount"}},
    {"buy1free1_dt", {"dtlkey", "dockey", "seq", "product", "description", "uom"}},
    {"mixnmatch_hd", {"dockey",    "number",         "name",     "matchqty",      "datefrom",         "dateto",
                      "disctype",  "disc",           "hd_uom",   "tax",           "lastmodified",     "pricetag",
                      "grouptype", "stockgroup",     "discqty",  "applicablemax", "apply_date_range", "apply_weekdays",
                      "weekdays",  "use_time_range", "timefrom", "timeto",        "apply_month_days", "months",
                      "monthdays", "pricetags",      "minamount"}},
    {"mixnmatch_dt",
     {"dtlkey", "dockey", "seq", "product", "description", "uom", "price", "stockgroup", "is_discount_next"}},
    {"member_pricetag",
     {"pricetag", "pointMode", "value_per_point", "redeem_value", "use_voucher", "membership_expiration"}},
    {"member_renewals",
     {"dockey", "customer_code", "previous_expiredate", "renewed_expiredate", "renewal_months", "renewal_days",
      "renewal_date", "sync_pending"}},
    {"member_voucher",
     {"voucher_no", "batch_id", "valid_from", "expire_date", "voucher_kind", "value_type", "voucher_value",
      "min_bill_amount", "target_type", "member_code", "member_name", "owner_only", "name", "description", "created_by",
      "created_at"}},
    {"fnb_floor",
     {"id", "name", "seq", "width", "height", "background", "active", "is_main", "created_at", "updated_at"}},
    {"fnb_floor_fixture",
     {"id", "floor_id", "type", "label", "x", "y", "width", "height", "seq", "created_at", "updated_at"}},
    {"fnb_table",
     {"id", "floor_id", "code", "name", "capacity", "shape", "x", "y", "width", "height", "rotation", "color", "status",
      "enabled", "qr_enabled", "qr_token", "seq", "created_at", "updated_at"}},
    {"fnb_table_order_draft", {"table_id", "table_code", "items_json", "header_json", "updated_at"}},
    {"fnb_takeaway_order",
     {"id", "counter_id", "order_no", "status", "qr_token", "items_json", "header_json", "created_at", "updated_at"}},
    {"fnb_kitchen_printer", {"id", "printer_name", "seq", "created_at", "updated_at"}},
    {"fnb_kitchen_order_log",
     {"id", "order_key", "order_type", "order_code", "table_id", "table_code", "section_name", "printer_name",
      "slip_type", "slip_number", "slip_count", "items_json", "status", "error_message", "printed_at", "reprint_count",
      "last_reprinted_at", "created_at"}},
    {"fnb_selection_template",
     {"id", "seq", "code", "description", "min_qty", "max_qty", "selection_mode", "show_code", "show_uom", "active"}},
    {"fnb_selection_template_item",
     {"id", "template_id", "seq", "itemcode", "description", "uom", "price_mode", "add_on_price", "active"}},
    {"fnb_stock_item_template", {"itemcode", "template_id", "seq"}},
    {"fnb_item_availability", {"itemcode", "status", "marked_date", "updated_at"}},
    {"calendar_type", {"id", "name", "active"}},
    {"calendar_booking",
     {"id", "type_id", "customer", "contact", "note", "start_at", "end_at", "bill_info", "customer_code", "status",
      "payment_datetime", "docNo", "docAmt", "cashier", "promoter", "postpost_booking_id", "postpost_count",
      "change_status_reason"}},
    {"calendar_hours", {"weekday", "start_time", "end_time", "is_holiday"}},
    {"calendar_holiday", {"date", "note"}},
    {"calendar_special_off", {"date", "type_id", "note"}},
    {"calendar_special_work", {"date", "note"}},
    {"touch_group",
     {"id", "seq", "description", "color", "icon", "visible", "stockgroup", "code", "fore_color", "apply_item_color",
      "custom_color"}},
    {"touch_button",
     {"id", "group_id", "seq", "itemcode", "description", "uom", "prompt_uom", "show_code", "show_desc", "show_uom",
      "show_photo", "photo", "color", "visible", "dine_in", "take_away", "TA_Price"}},
    {"touch_button_template", {"button_id", "template_id", "seq"}},
    {"touch_divider_button", {"id", "seq", "label", "action", "value", "shortcutKey", "visible"}},
    {"users",
     {"id", "userId", "name", "pw", "jobtitle", "mobile", "remark", "useruuid", "theme", "isPromoter", "isCashier",
      "darkmode", "language", "userRightGroup"}},
    {"user_right", {"id", "useruuid", "code", "value"}},
    {"user_Right_Group", {"id", "groupuuid", "code", "value"}},
    {"user_right_group_list", {"groupuuid", "name"}},
    {"setting_user_right",
     {"id", "CODE", "VALUE", "CATEGORY", "caption", "DESCRIPTION", "MinValue", "MaxValue", "inputType", "seq",
      "subGroup", "captionRight", "selectList"}},
    {"setting_preference",
     {"id", "CODE", "VALUE", "CATEGORY", "caption", "DESCRIPTION", "MinValue", "MaxValue", "inputType", "seq",
      "subGroup", "captionRight", "icon", "selectList", "disabled", "subSettingWith", "buttonCall",
      "inputButtonCaption", "default_value"}},
    {"report_choice",
     {"id", "report_type", "report_name", "is_default", "fields_config", "paper_size", "printer_choice", "margin_top",
      "margin_right", "margin_bottom", "margin_left", "created_at", "updated_at", "is_system"}},
    {"report_template_baseline", {"report_id", "original_snapshot", "customized"}},
    {"receipt_print_command", {"id", "brand", "model", "drawer_command", "cutter_command"}},
    {"main_page",
     {"id", "label", "action_type", "action_value", "title", "seq", "visible", "category", "icon", "icon2",
      "user_right", "shortcutKey"}},
    {"main_page_self",
     {"id", "label", "action_type", "action_value", "title", "seq", "visible", "category", "icon", "user_right"}},
    {"pos_actions", {"id", "label", "seq", "isActive", "shortcutKey", "pos_action_type_id", "show_condition"}},
    {"pos_action_type", {"id", "action_type", "action_value", "icon"}},
    {"pos_me_welcome",
     {"id", "name", "is_default", "display_type", "media_path", "date_from", "date_to", "rotate_seconds", "seq",
      "active"}},
    {"email_server",
     {"id", "server_type", "smtp_server", "smtp_auth", "smtp_port", "pop_server", "pop_auth", "pop_port"}},
    {"studio_col_widths", {"tableName", "widths"}},
};

// The 23 indexes looked up by name. SQLite also lists indexes it makes itself for UNIQUE and
// PRIMARY KEY constraints, which is why the total checked against sqlite_master is larger than
// this list. An index added to the schema needs its name here and a higher total in the test.
const std::vector<std::string> declared_indexes = {"idx_counter_unclose_log_counter",
                                                   "idx_payment_type_change_counter",
                                                   "idx_payment_type_change_docno",
                                                   "idx_sl_cs_docno",
                                                   "idx_sl_cs_docno_trimmed",
                                                   "idx_sl_csdtl_dockey",
                                                   "idx_sl_qt_status_log_quotation",
                                                   "idx_tenant_mall_report_type",
                                                   "idx_calendar_booking_range",
                                                   "idx_fnb_floor_single_main",
                                                   "idx_fnb_fixture_floor",
                                                   "idx_fnb_kitchen_log_created",
                                                   "idx_fnb_kitchen_log_order_printer",
                                                   "idx_fnb_selection_item_template",
                                                   "idx_fnb_stock_item_template_item",
                                                   "idx_fnb_table_floor",
                                                   "idx_fnb_takeaway_counter_status",
                                                   "idx_fnb_takeaway_qr_token",
                                                   "idx_st_item_uom_code_uom",
                                                   "st_tr_item_location_date",
                                                   "idx_touch_button_template_button",
                                                   "idx_setting_preference_code",
                                                   "idx_user_right_group"};

// All 36 triggers by name. The test compares this list name by name and then checks the total, so
// adding, removing or renaming a trigger in the schema means changing this list, and the total too
// when the number changes.
const std::vector<std::string> trigger_names = {"cb_hd_one_open_insert",
                                                "cb_hd_one_open_update",
                                                "sl_cs_assign_open_counter",
                                                "counter_unclose_validate",
                                                "counter_unclose_apply",
                                                "counter_posting_closed_guard",
                                                "assign_payment_queue",
                                                "pos_qoh_display_0",
                                                "pos_qoh_display_1",
                                                "stand_alone_settings_0",
                                                "stand_alone_settings_1",
                                                "standalone_inventory_initialize_0",
                                                "standalone_inventory_initialize_1",
                                                "standalone_inventory_sale_0",
                                                "standalone_inventory_sale_1",
                                                "standalone_inventory_sale_delete",
                                                "standalone_inventory_bill_insert",
                                                "standalone_inventory_bill_update",
                                                "standalone_inventory_bill_delete",
                                                "standalone_inventory_qoh_0",
                                                "standalone_inventory_qoh_1",
                                                "standalone_inventory_qoh_2",
                                                "standalone_inventory_item_qoh_0",
                                                "standalone_inventory_item_qoh_1",
                                                "member_birthday_discount_once_per_year",
                                                "sl_csdtl_promoter_delete",
                                                "sl_qt_initial_draft",
                                                "sl_qt_save_numbering",
                                                "sl_qt_post_guard_update",
                                                "sl_qt_post_guard_delete",
                                                "sl_qt_protect_logged_delete",
                                                "sl_qt_delete_status_log",
                                                "sl_qt_post_cleanup",
                                                "protect_pos_me_welcome_default_delete",
                                                "protect_pos_me_welcome_default_flag",
                                                "grouped_user_no_own_rights"};

// Gives each test its own writable copy of one stored image. The parameter is "blank" or "demo",
// so every TEST_P below runs once for each image and has to hold for both unless it looks at the
// parameter. Because the copy is made anew for each test, rows that one test inserts cannot reach
// another.
class TemplateImage : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Any parameter other than "blank" selects the demo image, so a new value in the instantiation
    // needs its own branch here. Both calls return views of linked-in data; no bytes are copied
    // until the file is written.
    auto bytes = GetParam() == "blank" ? blank_database_image() : demo_database_image();
    path_ = folder_.path() / "copy.sqlite";
    // SQLite opens a file path, not a span of bytes, so the image has to be on disk before the
    // connection is opened.
    write_file(path_, bytes);
    auto opened = open_test_connection(path_.string());
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use db_
    // without checking it again. It also guards the dereference of the result just below.
    ASSERT_TRUE(opened) << opened.error().message;
    db_ = std::move(*opened);
  }
  // Members are destroyed in reverse order of declaration: db_ goes first and the folder last.
  // Keep the folder above the connection, or the database file would be removed while the
  // connection still holds it open.
  TempFolder folder_;
  fs::path path_;
  // Starts out as a default-constructed connection and receives the opened one at the end of
  // SetUp.
  Connection db_;
};

// Checks the state in which a copied template arrives. The integrity check answers the single text
// "ok" when it finds nothing wrong, and otherwise rows that describe the problems, so comparing
// with "ok" covers both the result and its form.
TEST_P(TemplateImage, PassesTheIntegrityCheckInRollbackJournalMode) {
  EXPECT_EQ(query_text(db_, "PRAGMA integrity_check"), "ok");
  // WAL mode is recorded in the database file itself and would travel with every copy, while
  // "delete" is SQLite's ordinary rollback journal, where a closed database is one single file.
  // That matters here because the image is copied as one file.
  EXPECT_EQ(query_text(db_, "PRAGMA journal_mode"), "delete");
  // This is a setting of the connection, not of the file. While it is off, a trigger does not fire
  // itself again, and rows removed by REPLACE conflict handling do not fire delete triggers, so
  // the result of the schema's triggers depends on it.
  EXPECT_EQ(query_text(db_, "PRAGMA recursive_triggers"), "0");
}

// Compares each listed table with the real one, column by column. The order counts as much as the
// names, because a reader that takes columns by position would get the wrong value after a
// reordering even if all the names were still there.
TEST_P(TemplateImage, HoldsEveryTableWithItsColumnsInOrder) {
  for (const auto& [table, columns] : expected_tables) {
    std::vector<std::string> actual;
    auto stmt = db_.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, table));
    while (true) {
      auto row = stmt->step();
      ASSERT_TRUE(row) << row.error().message;
      // A step has two layers: the outer result tells whether it failed, the inner value whether
      // there is a row. Failure is asserted first, so leaving the loop here means the rows ended
      // normally and the list is complete.
      if (!*row) break;
      actual.push_back(stmt->column_text(0));
    }
    // An EXPECT, so one differing table does not hide differences in those after it. The vectors
    // must agree in length, order and letter case; a missing table shows up as an empty list, with
    // its name in the message.
    EXPECT_EQ(actual, columns) << table;
  }
  // Nothing beyond them but SQLite's own sequence table.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            std::to_string(expected_tables.size() + 1));
  // The count above allows exactly one table more than the list holds, and this line pins down
  // which one it is. SQLite creates sqlite_sequence by itself once a table uses AUTOINCREMENT.
  // Without this check an unlisted table could take its place in the count.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_sequence'"), "1");
}

// Works in two steps for indexes and triggers: each expected name must be found once, then the
// total must match. The names catch something missing or renamed, the total catches something
// extra. Only the presence of an entry is checked here, not its SQL.
TEST_P(TemplateImage, HoldsTheIndexesTriggersAndView) {
  // The names are constants from this file and contain no quotes, so they can be joined straight
  // into the SQL text.
  for (const auto& name : declared_indexes)
    EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '" + name + "'"), "1")
        << name;
  // The 23 names above account for part of the 74, which leaves 51 entries outside the list. A new
  // UNIQUE or PRIMARY KEY constraint can raise this number too, since SQLite may add an index for
  // it without any CREATE INDEX.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'index'"), "74");
  for (const auto& name : trigger_names)
    EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name = '" + name + "'"),
              "1")
        << name;
  // Equal to the length of trigger_names. As each of those names was found once, no trigger
  // outside the list can exist when this holds.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "36");
  // table_info works for views as well as tables. The expected text fixes both the names and the
  // order of the view's four columns, which are the same as those of the user_right table.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(name) FROM pragma_table_info('effective_user_right')"),
            "id,useruuid,code,value");
  // One view in total. As effective_user_right has columns but is not among the expected tables,
  // it must be this one.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM sqlite_master WHERE type = 'view'"), "1");
}

// Looks up the cid of submissiontype, adds 1 and asks for the name at that position. In the
// expected list submissiontype has cid 36 and address2 has cid 37, while address1 comes much
// later, at cid 49. Code that expects the address lines to stand together in order would therefore
// read the wrong fields.
TEST_P(TemplateImage, KeepsColumnOrderForPositionalReads) {
  // A positional read of customers finds address2 right after submissiontype.
  EXPECT_EQ(query_text(db_, "SELECT name FROM pragma_table_info('customers') WHERE cid = "
                            "(SELECT cid + 1 FROM pragma_table_info('customers') WHERE name = 'submissiontype')"),
            "address2");
}

// Runs each statement against the real schema and looks at the error text, so it tests what the
// constraints do and not how they are written. The cases are independent of each other: whatever
// one inserts is undone before the next starts. Both images must react alike, including where a
// case depends on rows already stored.
TEST_P(TemplateImage, EnforcesTheDeclaredConstraints) {
  // One statement text and its expected outcome. The text may hold several statements separated by
  // semicolons, as in the case that first inserts a counter row and then the log row that must be
  // refused.
  struct Case {
    const char* sql;
    const char* error;  // a part of the error text; empty when the statement must succeed
  };
  // The cases come partly in pairs that mark where a rule ends. A setting code differing only in
  // letter case is accepted, but 'ann' and 'ANN' clash as salesby, and 'c.o.d.' clashes with a
  // stored term. A second main floor is refused, while two further floors that are not main are
  // accepted. Equal qr_token values clash when they are 'tok', but not when they are a single
  // space.
  const Case cases[] = {
      {"INSERT INTO setting_preference (CODE, VALUE) VALUES ('g_useSync', '1')", "UNIQUE constraint failed"},
      {"INSERT INTO setting_preference (CODE, VALUE) VALUES ('G_USESYNC', '1')", ""},
      {"INSERT INTO tenant_document_log (report_type, docno, submission_kind) VALUES ('A', 'CS-1', 'sale'), "
       "('A', 'CS-1', 'sale')",
       "UNIQUE constraint failed"},
      {"INSERT INTO sl_csdtl_promoter (dtlkey, seq, salesby) VALUES (1, 0, 'ANN')", "CHECK constraint failed"},
      {"INSERT INTO sl_csdtl_promoter (dtlkey, seq, salesby) VALUES (1, 1, '   ')", "CHECK constraint failed"},
      {"INSERT INTO sl_csdtl_promoter (dtlkey, seq, salesby) VALUES (1, 1, 'ann'), (1, 2, 'ANN')",
       "UNIQUE constraint failed"},
      {"INSERT INTO stand_alone_inventory_state (id) VALUES (2)", "CHECK constraint failed"},
      {"INSERT INTO st_tr (doctype, dockey, dtlkey, itemcode, qty) VALUES ('X', 1, 1, 'A', 1), ('X', 1, 1, 'B', 2)",
       "UNIQUE constraint failed"},
      {"INSERT INTO st_item_uom (code, uom) VALUES ('A', 'PCS'), ('A', 'PCS')", "UNIQUE constraint failed"},
      {"INSERT INTO fnb_floor (name, is_main) VALUES ('Second', 1)", "UNIQUE constraint failed"},
      {"INSERT INTO fnb_floor (name, is_main) VALUES ('Second', 0), ('Third', 0)", ""},
      {"INSERT INTO fnb_takeaway_order (counter_id, order_no, qr_token) VALUES (1, 'A1', 'tok'), (1, 'A2', 'tok')",
       "UNIQUE constraint failed"},
      {"INSERT INTO fnb_takeaway_order (counter_id, order_no, qr_token) VALUES (1, 'B1', ' '), (1, 'B2', ' ')", ""},
      {"INSERT INTO cb_hd (id, closed) VALUES (90, 1); "
       "INSERT INTO counter_unclose_log (counterId, action, datetime, authorizedBy) VALUES (90, 'OTHER', 'x', 'A')",
       "CHECK constraint failed"},
      {"INSERT INTO sl_qt_term_choice (kind, value) VALUES ('payment', 'c.o.d.')", "UNIQUE constraint failed"},
      {"INSERT INTO sl_qt_term_choice (kind, value) VALUES ('shipping', 'x')", "CHECK constraint failed"},
  };
  for (const auto& c : cases) {
    // Opens a named point to return to. With no transaction running, SAVEPOINT also starts one, so
    // nothing a case inserts is committed to the copy.
    ASSERT_TRUE(db_.exec("SAVEPOINT c"));
    const std::string error = exec_error(db_, c.sql);
    // The empty expectation needs its own branch: searching for an empty string succeeds at
    // position 0 in any text, so the find below would pass even when the statement failed with an
    // error.
    if (*c.error == '\0')
      EXPECT_EQ(error, "") << c.sql;
    else
      EXPECT_NE(error.find(c.error), std::string::npos) << c.sql << " -> " << error;
    // ROLLBACK TO undoes the changes but keeps the savepoint open, so RELEASE has to follow, or
    // the savepoints would nest deeper with each case. The undo is needed after failures too: a
    // failed constraint takes back only its own statement, so cb_hd row 90 would otherwise stay.
    // It also lets several cases insert a floor named 'Second'.
    ASSERT_TRUE(db_.exec("ROLLBACK TO c; RELEASE c"));
  }
}

// Pins down how many configuration rows both images carry and spells out a few of the values. The
// numbers are exact, so adding or removing a row in the template's data means changing the
// matching line here. For settings, the total and the split by category both have to follow.
TEST_P(TemplateImage, CarriesTheConfigurationRows) {
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM setting_preference"), "540");
  // IS NOT compares NULL like an ordinary value. With <> a row where one side is NULL would give
  // NULL, fall out of the WHERE clause and go unnoticed. Zero here means that every setting starts
  // at its own default.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM setting_preference WHERE default_value IS NOT VALUE"), "0");
  // Lists the categories by the lowest id in each, so the text also fixes the order in which they
  // first appear. The counts add up to the total above: 22+45+37+25+8+8+43+9+8+18+317 = 540. A
  // setting moved to another category changes two numbers here but not the total.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(CATEGORY || ':' || n, ',') FROM (SELECT CATEGORY, count(*) AS n, "
                            "min(id) AS first FROM setting_preference GROUP BY CATEGORY ORDER BY first)"),
            "01.Company:22,01.SYSTEM:45,03.POS:37,03.Payment & Counter:25,04.ITEM:8,05.Devices:8,"
            "07.Ardeno Account:43,10.F&B:9,Shortcut:8,UI:18,HIDDEN:317");
  // Limited to the first two ids because the demo image holds a third user. The inner query sorts
  // the rows before they are joined into one text.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(userId) FROM (SELECT userId FROM users WHERE id <= 2 ORDER BY id)"),
            "ADMIN,CASHIER");
  EXPECT_EQ(query_text(db_, "SELECT group_concat(payment_name) FROM payments"), "CASH,DuitNow");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM payment_type"), "13");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM setting_user_right"), "80");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM report_choice"), "25");
  // json_extract raises an error on malformed JSON, so json_valid is asked first. The expected 25
  // equals the number of report_choice rows checked just above, which means that every report has
  // a readable configuration with version 2.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM report_choice WHERE json_valid(fields_config) AND "
                            "json_extract(fields_config, '$.version') = 2"),
            "25");
  // Fewer rows than the 25 reports, so code that looks up a baseline has to cope with a report
  // that has none.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM report_template_baseline"), "14");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM receipt_print_command"), "124");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM main_page"), "25");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM main_page_self"), "10");
  // There are 16 actions but 17 action types, so the two tables do not pair up one to one and
  // their counts change independently.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM pos_actions"), "16");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM pos_action_type"), "17");
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM touch_divider_button"), "12");
  // Fixes the codes themselves as well as their number: exactly four tables, the same in both
  // images.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(code) FROM fnb_table"), "T01,T02,T03,T04");
  // Joins the name and the flag into one text, so a page that has the right name but is not marked
  // as default fails too.
  EXPECT_EQ(query_text(db_, "SELECT name || '/' || is_default FROM pos_me_welcome"), "Default Page/1");
  EXPECT_EQ(query_text(db_, "SELECT group_concat(code) FROM pos_data_migration ORDER BY code"),
            "promotion-discount-max-9999-v1,receipt-customer-address-defaults-v1");
}

// The rows that native code, the triggers, the center agent and the tenant
// reporting page read by their keys, with the default and caption each of
// them counts on (no caption: the key's readers give none).
struct KnownSetting {
  // Compared with CODE exactly, including letter case, and joined into the SQL between single
  // quotes, so it must not contain one.
  const char* key;
  // Expected in both VALUE and default_value. It is kept as text, since a number would lose the
  // leading zeros of a value such as "0001".
  const char* value;
  // With nullptr the caption is not looked at; that does not claim the stored row has none.
  const char* caption;
};

// An empty value is an expectation too: the row must exist and hold an empty text in both columns.
// When a default changes in the template's data, the entry here has to change with it. Keys that
// are not listed are still covered by the row counts and by the comparison of values with
// defaults, but their actual values are not checked.
const KnownSetting known_settings[] = {
    {"g_databaseProject", "VONTREL7", "Database Project"},
    {"g_separateProductImages", "0", nullptr},
    {"g_backupIncludeProductImages", "0", nullptr},
    {"g_lastPhotoSync", "0", nullptr},
    {"g_ccA4Title1", "[]", nullptr},
    {"g_ccA4Title2", "[]", nullptr},
    {"g_ccA4Title3", "[]", nullptr},
    {"g_ccA4Footer1", "[]", nullptr},
    {"g_ccA4Footer2", "[]", nullptr},
    {"g_ccA4Footer3", "[]", nullptr},
    {"g_ardenoaccDbFilename", "c:\\morvek\\ardenoaccounting\\db\\acc-0001.fdb", nullptr},
    {"g_productId", "", nullptr},
    {"g_defaultCustomerCode", "[300-C0001]", nullptr},
    {"g_applyTax", "2", nullptr},
    {"g_applyEinvoice", "2", nullptr},
    {"g_secondDisplayChangeTimer", "30", nullptr},
    {"g_queueNextNumber", "0001", nullptr},
    {"g_ardenoaccDatabaseIn", "1", nullptr},
    {"g_useSync", "1", nullptr},
    {"g_useDirectRead", "0", nullptr},
    {"g_location", "[----]", nullptr},
    {"g_blockSalesOverQoh", "0", nullptr},
    {"g_showQohOnScan", "0", nullptr},
    {"g_quotationAllowEditPosted", "0", nullptr},
    {"g_einvApiHostSandbox", "[preprod-api.myinvois.hasil.gov.my]", nullptr},
    {"g_einvConnectTo", "[]", nullptr},
    {"g_einvTaxpayerPortalHostSandbox", "[preprod-mytax.hasil.gov.my]", nullptr},
    // Tenant reporting. The tenant, its login and its mall stay empty on
    // purpose: they identify one shop, which enters its own.
    {"g_useTenant", "2", "Tenant Report Submission"},
    {"g_settingTenant", "", "Tenant Settings"},
    {"g_tenantReport", "Tangent 360", "Tenant Report Type"},
    {"g_tenantMall", "", "Tenant Mall"},
    {"g_tenantId", "", "Tenant ID / Machine ID"},
    {"g_tenantUserId", "", "Tenant User ID"},
    {"g_tenantPassword", "", "Tenant Password"},
    {"g_tenantSubmitMode", "test", "Tenant Submit Mode"},
    {"g_tenantAuthKey", "", "One Utama Authorization Key"},
    {"g_tenantSubmitTime", "11:00", "Tenant Submit Time"},
    {"g_tenantStartDate", "", "Tenant Start Date"},
    {"g_tenantExportFolder", "", "Tenant Export Folder"},
    {"g_sftpServer", "", "Tenant Transfer Server"},
    {"g_sftpPortNo", "", "Tenant Transfer Port"},
    {"g_sftpUsername", "", "Tenant Transfer Username"},
    {"g_sftpPassword", "", "Tenant Transfer Password"},
    {"g_sftpPath", "", "Tenant Transfer Path"},
    // What the center agent needs to connect: a counter enters its own.
    {"g_counterId", "", nullptr},
    {"g_vontrelRoraruPairingKey", "", nullptr},
};

// Checks each key's value, default and, where one is given, caption, then where the tenant
// reporting keys are filed. As the expected value is used for both columns, a setting changed in
// only one of them fails here.
TEST_P(TemplateImage, GivesTheKeysThatOthersReadTheirDefaultsAndCaptions) {
  for (const KnownSetting& known : known_settings) {
    // Adds the key to the message of any failure inside this pass of the loop. The expectations
    // below share the same source lines, so without it a failure would not tell which setting is
    // meant.
    SCOPED_TRACE(known.key);
    // The tail shared by the value query and the caption query, so both are sure to look at the
    // same row.
    const std::string row = "FROM setting_preference WHERE CODE = '" + std::string(known.key) + "'";
    // Reads both columns in one query with a bar between them: g_applyTax must give "2|2" and an
    // empty setting just "|". Joining with NULL gives NULL in SQL, so a NULL in either column does
    // not pass for an empty text.
    EXPECT_EQ(query_text(db_, "SELECT VALUE || '|' || default_value " + row),
              std::string(known.value) + "|" + known.value);
    // Keeps a null pointer from being used as the expected text.
    if (known.caption) {
      EXPECT_EQ(query_text(db_, "SELECT caption " + row), known.caption);
    }
  }
  // Tenant reporting is switched among the modules; its other keys are hidden.
  EXPECT_EQ(query_text(db_, "SELECT CATEGORY || '|' || inputType FROM setting_preference WHERE CODE = 'g_useTenant'"),
            "01.SYSTEM|moduleswitch");
  // DISTINCT reduces the matching rows to their different categories, so the single word HIDDEN
  // means that all of them are filed there. g_useTenant does not match 'g_tenant%' and stays out,
  // as it has a category of its own. g_settingTenant fits neither pattern and has to be named. A
  // new key with one of these prefixes is included without any change here.
  EXPECT_EQ(query_text(db_, "SELECT group_concat(DISTINCT CATEGORY) FROM setting_preference WHERE CODE LIKE "
                            "'g_tenant%' OR CODE LIKE 'g_sftp%' OR CODE = 'g_settingTenant'"),
            "HIDDEN");
}

// A template goes to every new counter: it must carry nothing that belongs to
// one shop or one person, and no leftovers of earlier use.
TEST_P(TemplateImage, CarriesNoSecretsAndNoStaleRows) {
  // The list comes from the scrub header, so a key added there is checked here without further
  // work. Only "/" passes, which takes an existing row with an empty text in both columns: the
  // default is checked as well because a value left there would still be shipped in the template.
  for (std::string_view key : template_secret_settings)
    EXPECT_EQ(query_text(db_, "SELECT VALUE || '/' || default_value FROM setting_preference WHERE CODE = '" +
                                  std::string(key) + "'"),
              "/")
        << key;
  // COALESCE turns a missing password into an empty one, so both forms count as "no password". The
  // check covers all users, including the extra one in the demo image.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM users WHERE COALESCE(pw, '') <> ''"), "0");
  // Counts offending rows instead of reading a value, because a property need not have a row at
  // all. No row, an empty value and NULL all pass: comparing NULL with <> gives NULL, which the
  // WHERE clause treats as not matching.
  for (std::string_view code : template_secret_payment_properties) {
    EXPECT_EQ(query_text(db_, "SELECT count(*) FROM payment_property WHERE code = '" + std::string(code) +
                                  "' AND value <> ''"),
              "0")
        << code;
  }
  // A table name cannot be bound as a parameter, so it is joined into the text. These tables have
  // to be empty in the demo image too, even though that one holds sample sales.
  for (std::string_view table : template_stale_tables)
    EXPECT_EQ(query_text(db_, "SELECT count(*) FROM " + std::string(table)), "0") << table;
}

// The one test here whose expectations depend on the image. It keeps the two from being swapped or
// built from the same data, which the schema tests would not notice, since both images share one
// schema.
TEST_P(TemplateImage, BlankHoldsNoRecordsAndDemoHoldsAFew) {
  const bool blank = GetParam() == "blank";
  // "count(*) > 0" gives 0 or 1 rather than the number of rows, so the demo data can grow or
  // shrink without touching this test as long as each of the six tables keeps at least one row.
  for (const char* table : {"sl_cs", "sl_csdtl", "st_item", "customers", "cb_hd", "payment_received"})
    EXPECT_EQ(query_text(db_, std::string("SELECT count(*) > 0 FROM ") + table), blank ? "0" : "1") << table;
  // An exact number, unlike the tables above: ADMIN and CASHIER in both images and one more user
  // in the demo.
  EXPECT_EQ(query_text(db_, "SELECT count(*) FROM users"), blank ? "2" : "3");
}

// Creates the runs: nine parameterized tests times two images makes eighteen. In test names the
// image appears as an index, with /0 for blank and /1 for demo, so the order of the values decides
// how a failure reads.
INSTANTIATE_TEST_SUITE_P(Stored, TemplateImage, ::testing::Values("blank", "demo"));

// Looks at the linked bytes directly, without a copy on disk or a connection, so a damaged image
// is reported here in plain terms even when the tests that open it fail in SetUp.
TEST(TemplateImages, AreSqliteFilesOfWholePages) {
  for (auto image : {blank_database_image(), demo_database_image()}) {
    ASSERT_TRUE(sqlite_header_check(image));
    // A SQLite file is a whole number of pages, so with pages of 4096 bytes no remainder may be
    // left. A file cut off in the middle of a page fails here.
    EXPECT_EQ(image.size() % 4096, 0u);
    // At least more than 409,600 bytes. An image cut exactly at a page boundary would still pass
    // the remainder check, and this lower limit catches one that lost most of its pages.
    EXPECT_GT(image.size(), 100u * 4096u);
  }
}

// ---- lookup ---------------------------------------------------------------

class TemplateLookup : public ::testing::Test {
 protected:
  // Names three separate folders below the test's own root but creates none of them, so a test
  // starts with nothing to find on disk and adds just the files it needs. The working folder is
  // set here too instead of being taken from the process, so a "static" folder where the tests
  // happen to run has no influence. Each call gives equal paths.
  TemplateSources sources() const {
    return TemplateSources{sqlite_templates_folder(root_.path() / "db"), root_.path() / "resources",
                           root_.path() / "work"};
  }
  // GoogleTest builds a new fixture object for each test, so files staged by one test are not seen
  // by the next.
  TempFolder root_;
};

// The braces pick the vector's iterator-range constructor, as the iterators cannot be read as byte
// values. The result has the characters only, with no terminating zero: "AB" gives two bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// No candidate folder exists here, so each lookup runs through its whole list without a hit and
// reaches the comparison with the stored names.
TEST_F(TemplateLookup, FallsBackToTheStoredImagesByExactName) {
  auto blank = sqlite_template_read(sources(), "blank_database.sqlite");
  ASSERT_TRUE(blank) << blank.error().message;
  // The form with four iterators also compares lengths, so a shortened copy fails. Calling the
  // image function twice is fine for begin and end, because both views refer to the same linked
  // array.
  EXPECT_TRUE(std::equal(blank->begin(), blank->end(), blank_database_image().begin(), blank_database_image().end()));
  auto demo = sqlite_template_read(sources(), "demo_database.sqlite");
  ASSERT_TRUE(demo);
  EXPECT_TRUE(std::equal(demo->begin(), demo->end(), demo_database_image().begin(), demo_database_image().end()));
  // The stored names are compared byte by byte, so other capitals do not match even on a system
  // whose file names ignore case. The error repeats the name as it was asked for.
  auto other_case = sqlite_template_read(sources(), "Blank_Database.sqlite");
  ASSERT_FALSE(other_case);
  EXPECT_EQ(other_case.error().message, "SQLite template not found: Blank_Database.sqlite");
}

// Checks that reading a template and building its path refuse the same names with the same text,
// since both go through one shared name check.
TEST_F(TemplateLookup, RefusesNamesThatLeaveTheFolder) {
  // Each name trips the check in its own way: a backslash together with "..", a slash inside, ".."
  // alone in the middle, and a leading slash. The last one matters because joining a folder with
  // an absolute path drops the folder, so the result would be /etc/passwd itself.
  for (const char* name : {"..\\x.sqlite", "a/b.sqlite", "x..y.sqlite", "/etc/passwd"}) {
    auto read = sqlite_template_read(sources(), name);
    ASSERT_FALSE(read) << name;
    EXPECT_EQ(read.error().message, "Invalid SQLite template filename.");
    auto path = sqlite_template_path(sources().templates_folder, name);
    ASSERT_FALSE(path) << name;
    EXPECT_EQ(path.error().message, "Invalid SQLite template filename.");
  }
  // Building a path normally creates the templates folder. That it is still absent after four
  // refusals shows that the name is checked before anything is created on disk.
  EXPECT_FALSE(fs::exists(sources().templates_folder));
}

// Stages the same name from the lowest priority to the highest and reads after each step. Earlier
// files stay in place, so each read proves that the new file wins over those already there; adding
// them in the opposite order would show only that the first one is found. The stored image of that
// name loses to all three.
TEST_F(TemplateLookup, PrefersTemplatesFolderThenResourceThenWorkingFolder) {
  const auto src = sources();
  fs::create_directories(src.working_folder / "static");
  // The short texts mark which folder an answer came from. They are not SQLite files, which is
  // fine here because a plain read does not check the header.
  write_file(src.working_folder / "static" / "blank_database.sqlite", bytes_of("working"));
  auto read = sqlite_template_read(src, "blank_database.sqlite");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes_of("working"));

  // The resource folder is optional in general, but sources() in this fixture always sets it, so
  // it can be dereferenced without a check.
  fs::create_directories(*src.resource_folder / "static");
  write_file(*src.resource_folder / "static" / "blank_database.sqlite", bytes_of("resource"));
  // The same sources value is used again after the new file was written, so this also shows that a
  // lookup goes to the disk each time and remembers nothing.
  read = sqlite_template_read(src, "blank_database.sqlite");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes_of("resource"));

  fs::create_directories(src.templates_folder);
  write_file(src.templates_folder / "blank_database.sqlite", bytes_of("staged"));
  read = sqlite_template_read(src, "blank_database.sqlite");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes_of("staged"));

  // Other names are found on disk only.
  write_file(src.templates_folder / "custom.sqlite", bytes_of("custom"));
  // No stored image has this name, so the bytes can only have come from the file.
  read = sqlite_template_read(src, "custom.sqlite");
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, bytes_of("custom"));
}

// The existence check accepts a folder as well as a file, so the folder becomes the chosen
// candidate and reading it fails. The lookup then reports that failure instead of moving on, so a
// broken override is not silently replaced by a different template.
TEST_F(TemplateLookup, AFolderNamedLikeTheTemplateStopsTheLookup) {
  const auto src = sources();
  fs::create_directories(src.templates_folder / "demo_database.sqlite");
  fs::create_directories(src.working_folder / "static");
  // A readable file in a later folder, and a stored image of the same name behind it. Either would
  // let the lookup succeed if it went on after the failure.
  write_file(src.working_folder / "static" / "demo_database.sqlite", bytes_of("later"));
  auto read = sqlite_template_read(src, "demo_database.sqlite");
  ASSERT_FALSE(read);
  // The message has the full path of the candidate, not just the template's name, followed by the
  // system's own error text.
  EXPECT_EQ(read.error().message, "Failed to read SQLite template " +
                                      (src.templates_folder / "demo_database.sqlite").string() + ": Is a directory");
}

// Covers both outcomes of building a path: a missing folder is created and the joined path
// returned, and a folder that cannot be created gives an error. Neither the database folder nor
// the templates folder exists at the start, so success also means that the parent was created.
TEST_F(TemplateLookup, TemplatePathCreatesTheFolderButNotTheFile) {
  const auto folder = sources().templates_folder;
  auto path = sqlite_template_path(folder, "blank_database.sqlite");
  ASSERT_TRUE(path) << path.error().message;
  EXPECT_EQ(*path, folder / "blank_database.sqlite");
  EXPECT_TRUE(fs::is_directory(folder));
  // The returned path is only a name to write to; a caller cannot take it as proof that a template
  // is there.
  EXPECT_FALSE(fs::exists(*path));

  // A regular file where a folder would be needed: nothing can be created below it, which makes
  // the failure certain without relying on permissions.
  write_file(root_.path() / "blocker", bytes_of("x"));
  auto blocked = sqlite_template_path(root_.path() / "blocker" / "templates", "blank_database.sqlite");
  ASSERT_FALSE(blocked);
  // rfind with start position 0 can match only at the beginning, so this is a "starts with" test.
  // The rest of the message comes from the system and is left open.
  EXPECT_EQ(blocked.error().message.rfind("Failed to create SQLite template folder: ", 0), 0u)
      << blocked.error().message;
}

TEST_F(TemplateLookup, LoadStaticChecksTheHeaderBeforeRestoring) {
  const auto src = sources();
  int restores = 0, image_setups = 0;
  // Starts as false, so finding it true later can only come from the argument passed to the
  // restore.
  bool backup_flag = false;
  std::size_t restored_size = 0;
  // Captures by reference, so the counters change in the test even though the std::function holds
  // its own copy of the lambda. The return type is written out because the plain string has to
  // become a Result.
  RestoreSqliteBytes restore = [&](std::vector<std::uint8_t> bytes, bool backup) -> Result<std::string> {
    ++restores;
    backup_flag = backup;
    restored_size = bytes.size();
    // An invented path that is not opened by the command. Getting it back unchanged shows that the
    // answer is the restore's own and is not put together from the sources.
    return "/db/vontrel-0001.sqlite";
  };
  auto count_setup = [&] { ++image_setups; };

  // With nothing staged the demo template comes from the stored image, which passes the header
  // check, so both callbacks are reached.
  auto loaded = pos_db_load_static(src, "demo_database.sqlite", restore, count_setup);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, "/db/vontrel-0001.sqlite");
  EXPECT_EQ(restores, 1);
  EXPECT_TRUE(backup_flag);
  // Only the size is compared, which is enough to tell that the whole image was handed over; the
  // content of a lookup is compared in the fallback test.
  EXPECT_EQ(restored_size, demo_database_image().size());
  EXPECT_EQ(image_setups, 1);

  fs::create_directories(src.templates_folder);
  // The staged file takes precedence over the stored blank image, which would have passed. It is
  // found and read without trouble, so the refusal has to come from the header check.
  write_file(src.templates_folder / "blank_database.sqlite", bytes_of("not a database at all"));
  auto refused = pos_db_load_static(src, "blank_database.sqlite", restore, count_setup);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Not a valid SQLite database file.");
  // Still the one call from the first load. The refused bytes never reached the restore, so the
  // main database would have been left as it was.
  EXPECT_EQ(restores, 1);

  // Ignores its arguments and fails every time, which singles out what the command does with an
  // error from the restore.
  RestoreSqliteBytes failing = [](std::vector<std::uint8_t>, bool) -> Result<std::string> {
    return fail("restore broke");
  };
  // Uses the demo name again because the blank one is now covered by the broken file and would
  // fail before the restore was called.
  auto failed = pos_db_load_static(src, "demo_database.sqlite", failing, count_setup);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "restore broke");
  // Only the first load set up image storage. A failed restore returns before that step, so
  // storage is not prepared for a database that was not put in place. The restore's message is
  // passed on without anything added.
  EXPECT_EQ(image_setups, 1);
}

// Shows the two sources of the blank template: the stored image when nothing is staged, and then
// whatever bytes a staged file holds, even when they are no database. A caller that needs a real
// database has to check the header itself.
TEST_F(TemplateLookup, BlankTemplateIsHandedOverAsNumbersWithoutAHeaderCheck) {
  auto stored = pos_db_blank_template(sources());
  ASSERT_TRUE(stored);
  // Fatal on a mismatch, so the single bytes below are read only when the vector has the image's
  // full length.
  ASSERT_EQ(stored->size(), blank_database_image().size());
  // 83, 81 and 76 are the character codes of "SQL", the beginning of the text "SQLite format 3"
  // that opens a SQLite file. They confirm that the order of the bytes is kept from the start.
  EXPECT_EQ((*stored)[0], 83);
  EXPECT_EQ((*stored)[1], 81);
  EXPECT_EQ((*stored)[2], 76);

  fs::create_directories(sources().templates_folder);
  // Two bytes are far too few for a SQLite header, so loading this file as a database would be
  // refused, yet this command returns it as it is.
  write_file(sources().templates_folder / "blank_database.sqlite", bytes_of("AB"));
  auto staged = pos_db_blank_template(sources());
  ASSERT_TRUE(staged);
  // The codes of 'A' and 'B' and nothing else, so no terminator or line end was added. The extra
  // parentheses are needed because the preprocessor would otherwise split the macro's arguments at
  // the comma inside the braces.
  EXPECT_EQ(*staged, (std::vector<std::uint8_t>{65, 66}));
}

}  // namespace
}  // namespace vontrel::localdb
