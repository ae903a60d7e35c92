// The two commands that free space from a finished analysis: `quarantine_file` moves one file of a result
// group into the quarantine, `recycle_file` sends it to the trash. Both act only after proving, from fresh
// reads of the disk, that the file is the one the analysis listed and that an independent copy stays (an
// identical member of an exact group, or the copy the user keeps of a similar pair). Linux cannot stop
// another program from changing the files meanwhile, so both files are checked again after the move, and
// a change puts the file back. Every path ends with the file in its place, in the quarantine with its
// record, or in the trash with its description.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app.h"
#include "command.h"
#include "platform/result.h"
#include "scan/file_operation.h"
#include "scan/result_group.h"

namespace brenza::scan {

class Scanner;

inline constexpr std::string_view kOtherOperation = kFileOperationInProgress;
inline constexpr std::string_view kWaitForAnalysis = "Espera a que termine el análisis.";
inline constexpr std::string_view kNoExtraCopy = "Este grupo ya no contiene una copia adicional.";
inline constexpr std::string_view kFileNotInResult = "El archivo ya no está disponible en este resultado.";
inline constexpr std::string_view kTargetHidden = "Esta carpeta está excluida de la revisión. El archivo sigue en su sitio.";
inline constexpr std::string_view kSimilarOnlyQuarantine = "Los archivos parecidos solo se pueden mover a cuarentena.";
inline constexpr std::string_view kChooseKept = "Elige el archivo que deseas conservar.";
inline constexpr std::string_view kKeptHidden = "El otro archivo está excluido de la revisión.";
inline constexpr std::string_view kNotIndependent = "No se pudieron comprobar dos archivos independientes.";
inline constexpr std::string_view kKeptCopyGone =
    "La copia elegida para conservar ya no está disponible o no es idéntica. El archivo sigue en su sitio.";
inline constexpr std::string_view kNoIdenticalCopy =
    "No queda otra copia idéntica y accesible. El archivo sigue en su sitio.";
inline constexpr std::string_view kChangedDuringAction = "No se pudo validar el archivo: ";
inline constexpr std::string_view kLeftInQuarantine =
    "El archivo cambió durante la operación y se quedó en la cuarentena, desde donde puedes restaurarlo.";
inline constexpr std::string_view kLeftInTrash =
    "El archivo cambió durante la operación y se quedó en la Papelera, desde donde puedes restaurarlo.";
// The file changed, and as it went back another program saved a file over its place, so that it had no
// name left; its bytes could not be written back into the quarantine or the Trash. Followed by why.
inline constexpr std::string_view kLostFromQuarantine =
    "El archivo cambió durante la operación y, al devolverlo, otro programa guardó un archivo en su lugar; "
    "no se pudo guardar de nuevo en la cuarentena: ";
inline constexpr std::string_view kLostFromTrash =
    "El archivo cambió durante la operación y, al devolverlo, otro programa guardó un archivo en su lugar; "
    "no se pudo guardar de nuevo en la Papelera: ";

enum class Destination : std::uint8_t { trash = 0, quarantine = 1 };

struct FileActionRequest {
  std::uint64_t id = 0;
  std::uint64_t group = 0;
  std::uint64_t file = 0;
  bool acknowledge = false;
  std::optional<std::uint64_t> keep;
  Destination destination = Destination::quarantine;
};

// An owned copy of a stored result file.
inline ResultFile snapshot_result_file(const ResultFile& file) { return file; }
// Drops every file of the group whose id is `file`; the others keep their order.
void remove_group_file(ResultGroup& group, std::uint64_t file);
// The bytes that removing the group's surplus copies frees (0 for an analysis of possible matches only);
// stored in the group too.
std::uint64_t group_recoverable_bytes(ResultGroup& group, bool possible_only);

// The job of both commands. Holds the file-operation lock throughout; changes results and counters only
// after a successful action.
Result<void> file_action_job(App& app, Scanner& scanner, const FileActionRequest& request);

Reply quarantine_file_command(App& app, const CommandCall& call, const Args& args);
Reply recycle_file_command(App& app, const CommandCall& call, const Args& args);

}  // namespace brenza::scan
