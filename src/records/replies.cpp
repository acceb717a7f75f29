#include "records/replies.hpp"

#include "records/record_core.hpp"

namespace vontrel::records {

using detail::field;
using detail::RecordSpec;

const RecordSpec& record_spec(std::type_identity<OkReply>) {
  static const RecordSpec spec{"OkReply", {field<&OkReply::ok>("ok")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<PrintPdfReply>) {
  static const RecordSpec spec{"PrintPdfReply",
                               {
                                   field<&PrintPdfReply::ok>("ok"),
                                   field<&PrintPdfReply::printer>("printer"),
                                   field<&PrintPdfReply::cancelled>("cancelled"),
                                   field<&PrintPdfReply::error>("error"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<UnzipReply>) {
  static const RecordSpec spec{"UnzipReply",
                               {field<&UnzipReply::ok>("ok"), field<&UnzipReply::database>("database")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<SavedFileReply>) {
  static const RecordSpec spec{"SavedFileReply",
                               {
                                   field<&SavedFileReply::ok>("ok"),
                                   field<&SavedFileReply::canceled>("canceled"),
                                   field<&SavedFileReply::path>("path"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<PrintersReply>) {
  static const RecordSpec spec{"PrintersReply",
                               {
                                   field<&PrintersReply::printers>("printers"),
                                   field<&PrintersReply::defaultPrinter>("defaultPrinter"),
                                   field<&PrintersReply::raw>("raw"),
                                   field<&PrintersReply::error>("error"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<PathReply>) {
  static const RecordSpec spec{"PathReply", {field<&PathReply::ok>("ok"), field<&PathReply::path>("path")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<DatabaseFileReply>) {
  static const RecordSpec spec{"DatabaseFileReply",
                               {
                                   field<&DatabaseFileReply::ok>("ok"),
                                   field<&DatabaseFileReply::path>("path"),
                                   field<&DatabaseFileReply::existed>("existed"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<LaunchModeReply>) {
  static const RecordSpec spec{"LaunchModeReply",
                               {field<&LaunchModeReply::ok>("ok"), field<&LaunchModeReply::posMe>("posMe")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<DatabaseCheckReply>) {
  static const RecordSpec spec{"DatabaseCheckReply",
                               {
                                   field<&DatabaseCheckReply::ok>("ok"),
                                   field<&DatabaseCheckReply::path>("path"),
                                   field<&DatabaseCheckReply::messages>("messages"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<QueryRowsReply>) {
  static const RecordSpec spec{"QueryRowsReply",
                               {field<&QueryRowsReply::columns>("columns"), field<&QueryRowsReply::rows>("rows")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<FileExistsReply>) {
  static const RecordSpec spec{"FileExistsReply",
                               {
                                   field<&FileExistsReply::exists>("exists"),
                                   field<&FileExistsReply::path>("path"),
                                   field<&FileExistsReply::sizeBytes>("sizeBytes"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<ExportDataReply>) {
  static const RecordSpec spec{"ExportDataReply",
                               {field<&ExportDataReply::ok>("ok"), field<&ExportDataReply::data>("data")}};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<WindowStateReply>) {
  static const RecordSpec spec{"WindowStateReply",
                               {
                                   field<&WindowStateReply::ok>("ok"),
                                   field<&WindowStateReply::maximized>("maximized"),
                                   field<&WindowStateReply::fullscreen>("fullscreen"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<ExecuteReply>) {
  static const RecordSpec spec{"ExecuteReply",
                               {
                                   field<&ExecuteReply::ok>("ok"),
                                   field<&ExecuteReply::changes>("changes"),
                                   field<&ExecuteReply::lastInsertRowid>("lastInsertRowid"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<RecoverReply>) {
  static const RecordSpec spec{"RecoverReply",
                               {
                                   field<&RecoverReply::ok>("ok"),
                                   field<&RecoverReply::canceled>("canceled"),
                                   field<&RecoverReply::active>("active"),
                                   field<&RecoverReply::path>("path"),
                                   field<&RecoverReply::originalPath>("originalPath"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<ShortcutStatusReply>) {
  static const RecordSpec spec{"ShortcutStatusReply",
                               {
                                   field<&ShortcutStatusReply::ok>("ok"),
                                   field<&ShortcutStatusReply::exists>("exists"),
                                   field<&ShortcutStatusReply::path>("path"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<ServiceStateReply>) {
  static const RecordSpec spec{"ServiceStateReply",
                               {
                                   field<&ServiceStateReply::supported>("supported"),
                                   field<&ServiceStateReply::installed>("installed"),
                                   field<&ServiceStateReply::running>("running"),
                                   field<&ServiceStateReply::started>("started"),
                                   field<&ServiceStateReply::state>("state"),
                                   field<&ServiceStateReply::error>("error"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<LaunchReply>) {
  static const RecordSpec spec{"LaunchReply",
                               {
                                   field<&LaunchReply::ok>("ok"),
                                   field<&LaunchReply::path>("path"),
                                   field<&LaunchReply::processId>("processId"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<TemplatesReply>) {
  static const RecordSpec spec{"TemplatesReply",
                               {
                                   field<&TemplatesReply::ok>("ok"),
                                   field<&TemplatesReply::demoPath>("demoPath"),
                                   field<&TemplatesReply::blankPath>("blankPath"),
                               }};
  return spec;
}

const RecordSpec& record_spec(std::type_identity<BackupFileChoice>) {
  static const RecordSpec spec{"BackupFileChoice",
                               {field<&BackupFileChoice::name>("name"), field<&BackupFileChoice::path>("path")}};
  return spec;
}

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

}  // namespace vontrel::records
