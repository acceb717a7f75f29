#pragma once
// The settings data set: the counter's setting rows and its member rules
// per price tag. The apply writes only what the payload names: values of
// settings the counter has, a fixed set of module settings it lacks, and
// the rules of the price tags sent. The counter's identity and its own
// center connection are never taken from the center.
#include <cstdint>
#include <string>
#include <string_view>

#include "localdb/sqlite.hpp"
#include "records/json_answer.hpp"
#include "shared/error.hpp"
#include "shared/json.hpp"

namespace vontrel::roraru_agent {

// "inputType" values whose "VALUE" may be an image of up to 2,500,000 bytes.
inline constexpr std::string_view image_input_types[] = {"CompanyLogo", "QrTitleIcon", "QrHeaderImage"};

// Codes, in ASCII lower case, the apply never writes ("g_registerNo" spelled
// exactly so is the one exception). The counter's pairing key and center
// address are here under both the names the center knows them by and the
// names the counter's template stores them under.
inline constexpr std::string_view local_only_setting_codes[] = {
    "g_productid",        "g_counterid",           "g_registerno",
    "g_vontrelowncenter", "g_vontrelcenterapiurl", "g_vontrelcenterpairingkey",
    "g_vontrelownroraru", "g_vontrelroraruapiurl", "g_vontrelrorarupairingkey",
};

// Codes, in ASCII lower case, inserted as 'HIDDEN' rows when the counter has
// no row under the exact code sent.
inline constexpr std::string_view module_setting_codes[] = {
    "g_address1",
    "g_address2",
    "g_address3",
    "g_autotaxrate",
    "g_batchcaption",
    "g_batchorder",
    "g_calendarallowovernight",
    "g_calendarbillinfofields",
    "g_calendarblockminutes",
    "g_calendardefaultperiod",
    "g_calendarfirstdayofweek",
    "g_calendarmode",
    "g_calendarrequiredbillinfofields",
    "g_calendartypecountmode",
    "g_calendartypelabel",
    "g_city",
    "g_companyname",
    "g_companytin",
    "g_country",
    "g_defaultsubmissiontype",
    "g_directvoucher",
    "g_directvoucherfkey",
    "g_einvallowblankemail",
    "g_einvallowsubmissionnone",
    "g_einvapplycustomersubmission",
    "g_einvblankemailaddress",
    "g_einvcansubmit",
    "g_einvcansubmitconsolidate",
    "g_einvcheckardenoaccbefore",
    "g_einvcnclassification004",
    "g_einvforcesubmissiontype",
    "g_einvoicemode",
    "g_einvselleridtype",
    "g_einvupdateardenoaccafter",
    "g_email",
    "g_freeqrvoucher",
    "g_freerenewalonregistration",
    "g_incompletescalebarcode",
    "g_irbmclientid",
    "g_irbmclientsecret",
    "g_irbmclientsecret2",
    "g_msic",
    "g_phone",
    "g_pointcountingon",
    "g_pointdecimal",
    "g_postcode",
    "g_qrtinmessage",
    "g_qrtinmessagemode",
    "g_registerno",
    "g_renewmembercode",
    "g_renewmembermonth",
    "g_scalecodelength",
    "g_scalemode",
    "g_scanvoucher",
    "g_scanvoucherfkey",
    "g_sftppassword",
    "g_sftppath",
    "g_sftpportno",
    "g_sftpserver",
    "g_sftpusername",
    "g_sstno",
    "g_state",
    "g_subscriptqrtin",
    "g_tenantauthkey",
    "g_tenantexportfolder",
    "g_tenantid",
    "g_tenantmall",
    "g_tenantpassword",
    "g_tenantreport",
    "g_tenantstartdate",
    "g_tenantsubmitmode",
    "g_tenantuserid",
    "g_topupcode",
    "g_tourismno",
    "g_vouchercode",
    "g_vouchername",
};

// Applies {"tables": {...}} in the apply frame under the marker "settings"
// (strict checksum rule). Payload faults are found before the database is
// opened; any later failure rolls back every row of the payload. The
// payload is read as received: each row is read from its text when it is
// checked and its value again when it is written.
Result<void> apply_settings_dataset(records::JsonPlace payload, std::int64_t revision, std::string_view checksum);

// The price tag in its stored spelling: st_pricetag first, then an earlier
// member rule, both compared with NOCASE; "Query returned no rows" for
// neither.
Result<std::string> find_member_price_tag(localdb::Connection& db, std::string_view price_tag);

// setting_preference, and member_pricetag and st_pricetag where the counter
// has them.
Result<Json> read_settings_snapshot();

}  // namespace vontrel::roraru_agent
