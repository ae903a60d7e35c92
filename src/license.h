// Consent to the terms of use, and the gate that holds back every other command until it is given.
#pragma once

#include <atomic>
#include <filesystem>
#include <string_view>

#include "app.h"
#include "command.h"
#include "platform/result.h"

namespace brenza {

// The terms text built into the program (the bytes of distribucion/Licencia de uso.txt).
extern const std::string_view terms_text;

namespace license {

inline constexpr std::string_view kRecordName = "terminos-aceptados.txt";
inline constexpr std::string_view kGateRefusal = "Acepta los términos de uso antes de continuar.";

// The managed consent state: false at start, only ever set to true during a run.
class License {
 public:
  bool given() const { return given_.load(std::memory_order_acquire); }
  void set_given() { given_.store(true, std::memory_order_release); }

 private:
  std::atomic<bool> given_{false};
};

// True when the bytes of a consent record hold exactly the terms text.
bool record_holds_terms(std::string_view bytes);

// Writes the consent record into the data folder (created when missing) and sets the flag.
// Errors carry the full text shown to the user ("No se pudo guardar la aceptación: ...").
Result<void> store_terms_acceptance(const Result<std::filesystem::path>& data_folder, License& license);

// True when consent is given or the record holds exactly the terms text (which then sets the flag).
Result<bool> check_terms_acceptance(const Result<std::filesystem::path>& data_folder, License& license);

// The gate in front of the dispatcher. Returns whether the call was handled (replied to, or taken by a job).
bool terms_gate(App& app, CommandCall&& call);

Reply accept_terms_command(App& app, const CommandCall& call, const Args& args);
Reply terms_status_command(App& app, const CommandCall& call, const Args& args);

}  // namespace license
}  // namespace brenza
