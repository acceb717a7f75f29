/*
 * Describes each reply type as a record: its name and the list that ties JSON keys to struct
 * members. The overloads of record_spec differ only in the std::type_identity tag, so a layout is
 * found from the type alone, without an object. Each overload builds its table on the first call
 * and then returns a reference to that same table. The list at the end names the same types once
 * more for the write macro, so a new reply needs both a layout and an entry there.
 */
#include "records/replies.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

const RecordSpec& record_spec(std::type_identity<OkReply>) {
  // A function-local static is built once, on first use and safely across threads, and lives until
  // the program ends, so callers may keep the reference. The member is passed as a template
  // argument, so renaming it without changing this line stops the build. The quoted key and record
  // name are plain text that the compiler does not compare with the struct.
  static const RecordSpec layout{"OkReply", {field<&OkReply::ok>("ok")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PrintPdfReply>) {
  // The key here is "cancelled" with a double l, while SavedFileReply and RecoverReply use
  // "canceled". Each spelling matches its struct member, and code that consumes these replies has
  // to use the right one for each.
  static const RecordSpec layout{"PrintPdfReply",
                                 {
                                     field<&PrintPdfReply::ok>("ok"),
                                     field<&PrintPdfReply::printer>("printer"),
                                     field<&PrintPdfReply::cancelled>("cancelled"),
                                     field<&PrintPdfReply::error>("error"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<UnzipReply>) {
  // The second value is sent under "database", not under "path" as in several other replies.
  static const RecordSpec layout{"UnzipReply",
                                 {field<&UnzipReply::ok>("ok"), field<&UnzipReply::database>("database")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<SavedFileReply>) {
  // Carries "canceled" next to ok, so a cancelled save can be told apart from other outcomes.
  static const RecordSpec layout{"SavedFileReply",
                                 {
                                     field<&SavedFileReply::ok>("ok"),
                                     field<&SavedFileReply::canceled>("canceled"),
                                     field<&SavedFileReply::path>("path"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PrintersReply>) {
  // There is no ok key in this reply, so a consumer cannot test for one and has to look at the
  // listed keys, error among them.
  static const RecordSpec layout{"PrintersReply",
                                 {
                                     field<&PrintersReply::printers>("printers"),
                                     field<&PrintersReply::defaultPrinter>("defaultPrinter"),
                                     field<&PrintersReply::raw>("raw"),
                                     field<&PrintersReply::error>("error"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<PathReply>) {
  static const RecordSpec layout{"PathReply", {field<&PathReply::ok>("ok"), field<&PathReply::path>("path")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<DatabaseFileReply>) {
  // The three companion keys and recordTrouble stand beside ok and are separate from it, so a
  // consumer that looks only at ok does not see what they report.
  static const RecordSpec layout{"DatabaseFileReply",
                                 {
                                     field<&DatabaseFileReply::ok>("ok"),
                                     field<&DatabaseFileReply::path>("path"),
                                     field<&DatabaseFileReply::existed>("existed"),
                                     field<&DatabaseFileReply::companions>("companions"),
                                     field<&DatabaseFileReply::companionsReason>("companionsReason"),
                                     field<&DatabaseFileReply::companionsKept>("companionsKept"),
                                     field<&DatabaseFileReply::recordTrouble>("recordTrouble"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<LaunchModeReply>) {
  static const RecordSpec layout{"LaunchModeReply",
                                 {field<&LaunchModeReply::ok>("ok"), field<&LaunchModeReply::posMe>("posMe")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<DatabaseCheckReply>) {
  static const RecordSpec layout{"DatabaseCheckReply",
                                 {
                                     field<&DatabaseCheckReply::ok>("ok"),
                                     field<&DatabaseCheckReply::path>("path"),
                                     field<&DatabaseCheckReply::messages>("messages"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<QueryRowsReply>) {
  // Column names and rows travel as two separate keys, and there is no ok key beside them.
  static const RecordSpec layout{"QueryRowsReply",
                                 {field<&QueryRowsReply::columns>("columns"), field<&QueryRowsReply::rows>("rows")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<FileExistsReply>) {
  // The answer is in "exists"; this layout has no ok key. ShortcutStatusReply, further down, has
  // both, so the two are not interchangeable for a consumer.
  static const RecordSpec layout{"FileExistsReply",
                                 {
                                     field<&FileExistsReply::exists>("exists"),
                                     field<&FileExistsReply::path>("path"),
                                     field<&FileExistsReply::sizeBytes>("sizeBytes"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<ExportDataReply>) {
  static const RecordSpec layout{"ExportDataReply",
                                 {field<&ExportDataReply::ok>("ok"), field<&ExportDataReply::data>("data")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<WindowStateReply>) {
  static const RecordSpec layout{"WindowStateReply",
                                 {
                                     field<&WindowStateReply::ok>("ok"),
                                     field<&WindowStateReply::maximized>("maximized"),
                                     field<&WindowStateReply::fullscreen>("fullscreen"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<ExecuteReply>) {
  static const RecordSpec layout{"ExecuteReply",
                                 {
                                     field<&ExecuteReply::ok>("ok"),
                                     field<&ExecuteReply::changes>("changes"),
                                     field<&ExecuteReply::lastInsertRowid>("lastInsertRowid"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<RecoverReply>) {
  // Holds two paths under separate keys, path and originalPath. Both members must stay paired with
  // their own key, since a swap would still compile if their types match.
  static const RecordSpec layout{"RecoverReply",
                                 {
                                     field<&RecoverReply::ok>("ok"),
                                     field<&RecoverReply::canceled>("canceled"),
                                     field<&RecoverReply::active>("active"),
                                     field<&RecoverReply::path>("path"),
                                     field<&RecoverReply::originalPath>("originalPath"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<ShortcutStatusReply>) {
  static const RecordSpec layout{"ShortcutStatusReply",
                                 {
                                     field<&ShortcutStatusReply::ok>("ok"),
                                     field<&ShortcutStatusReply::exists>("exists"),
                                     field<&ShortcutStatusReply::path>("path"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<ServiceStateReply>) {
  // Reports through separate flags instead of an ok key, with the state and error keys beside
  // them.
  static const RecordSpec layout{"ServiceStateReply",
                                 {
                                     field<&ServiceStateReply::supported>("supported"),
                                     field<&ServiceStateReply::installed>("installed"),
                                     field<&ServiceStateReply::running>("running"),
                                     field<&ServiceStateReply::started>("started"),
                                     field<&ServiceStateReply::state>("state"),
                                     field<&ServiceStateReply::error>("error"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<LaunchReply>) {
  static const RecordSpec layout{"LaunchReply",
                                 {
                                     field<&LaunchReply::ok>("ok"),
                                     field<&LaunchReply::path>("path"),
                                     field<&LaunchReply::processId>("processId"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<TemplatesReply>) {
  static const RecordSpec layout{"TemplatesReply",
                                 {
                                     field<&TemplatesReply::ok>("ok"),
                                     field<&TemplatesReply::demoPath>("demoPath"),
                                     field<&TemplatesReply::blankPath>("blankPath"),
                                 }};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<BackupFileChoice>) {
  // Has the form of a list entry more than of an outcome: a name and a path, with no ok key.
  static const RecordSpec layout{"BackupFileChoice",
                                 {field<&BackupFileChoice::name>("name"), field<&BackupFileChoice::path>("path")}};
  return layout;
}

const RecordSpec& record_spec(std::type_identity<MigrationTokenReply>) {
  // A single field still needs the inner braces, because the second argument is a list of fields.
  static const RecordSpec layout{"MigrationTokenReply", {field<&MigrationTokenReply::token>("token")}};
  return layout;
}

// Repeats the types that have a layout above, in the same order, which makes a forgotten one easy
// to spot. The entries stand after the layouts and inside the same namespace, so the unqualified
// type names resolve here. Removing a reply means taking out both its layout and its entry.
VONTREL_RECORD_WRITE(OkReply)
VONTREL_RECORD_WRITE(PrintPdfReply)
VONTREL_RECORD_WRITE(UnzipReply)
VONTREL_RECORD_WRITE(SavedFileReply)
VONTREL_RECORD_WRITE(PrintersReply)
VONTREL_RECORD_WRITE(PathReply)
VONTREL_RECORD_WRITE(DatabaseFileReply)
VONTREL_RECORD_WRITE(LaunchModeReply)
VONTREL_RECORD_WRITE(DatabaseCheckReply)
VONTREL_RECORD_WRITE(QueryRowsReply)
VONTREL_RECORD_WRITE(FileExistsReply)
VONTREL_RECORD_WRITE(ExportDataReply)
VONTREL_RECORD_WRITE(WindowStateReply)
VONTREL_RECORD_WRITE(ExecuteReply)
VONTREL_RECORD_WRITE(RecoverReply)
VONTREL_RECORD_WRITE(ShortcutStatusReply)
VONTREL_RECORD_WRITE(ServiceStateReply)
VONTREL_RECORD_WRITE(LaunchReply)
VONTREL_RECORD_WRITE(TemplatesReply)
VONTREL_RECORD_WRITE(BackupFileChoice)
VONTREL_RECORD_WRITE(MigrationTokenReply)

}  // namespace vontrel::records
