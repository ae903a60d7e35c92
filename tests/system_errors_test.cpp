// The system's errors as the user reads them: in Spanish, with their number.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/result.h"

namespace brenza {
namespace {

TEST(SystemErrorText, IsSpanishAndKeepsTheNumber) {
  struct Case {
    int code;
    const char* text;
  };
  const Case cases[] = {
      {EACCES, "Permiso denegado (os error 13)"},
      {EPERM, "Operación no permitida (os error 1)"},
      {ENOENT, "No existe el archivo o la carpeta (os error 2)"},
      {ENOSPC, "No queda espacio en el dispositivo (os error 28)"},
      {EROFS, "Sistema de archivos de solo lectura (os error 30)"},
      {ELOOP, "Demasiados niveles de enlaces simbólicos (os error 40)"},
      {EXDEV, "No se puede mover entre dispositivos distintos (os error 18)"},
      {EDQUOT, "Se superó la cuota de disco (os error 122)"},
      // A value with no text of its own keeps its number after a general text.
      {4095, "Error del sistema (os error 4095)"},
      {-1, "Error del sistema (os error -1)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_error_text(c.code), c.text) << c.code;
    EXPECT_EQ(Error::system(c.code).display(), c.text) << c.code;
  }
}

// An error told in the program's own words shows those words, and still keeps its number for the callers that
// tell one failure from another; a fixed text has no number.
TEST(SystemErrorText, AToldErrorShowsItsOwnWords) {
  const std::string told = "No se puede entrar en «/datos»: Permiso denegado (os error 13).";
  const Error error = Error::system_told(EACCES, told);
  EXPECT_EQ(error.display(), told);
  EXPECT_EQ(error.os_code(), EACCES);
  const Error gone = Error::system_told(ENOENT, "No existe «/datos/a».");
  EXPECT_EQ(gone.display(), "No existe «/datos/a».");
  EXPECT_TRUE(gone.not_found());
  const Error fixed = Error::message("El archivo supera el tamaño permitido.");
  EXPECT_EQ(fixed.display(), "El archivo supera el tamaño permitido.");
  EXPECT_EQ(fixed.os_code(), 0);
}

// Every error a user can meet while the program reads, moves or keeps files has a text of its own, none
// of them the C library's English one.
TEST(SystemErrorText, EveryErrorAUserMeetsHasItsOwnText) {
  const int codes[] = {EACCES, EPERM,  ENOENT, EEXIST,  ENOSPC,    EROFS,  ELOOP,     ENOTDIR,      EISDIR,
                       EBUSY,  EIO,    EXDEV,  EMFILE,  ENFILE,    EDQUOT, ETXTBSY,   ENAMETOOLONG, ENOTEMPTY,
                       EINVAL, ENOMEM, EAGAIN, ESTALE,  EFBIG,     EMLINK, EOVERFLOW, EOPNOTSUPP,   ENODEV,
                       ENXIO,  EINTR,  EBADF,  ENOSYS,  ECANCELED, EPIPE,  EUCLEAN,   ENOMEDIUM,    EILSEQ,
                       ENODATA, ETIMEDOUT, EHOSTDOWN};
  for (const int code : codes) {
    const std::string text = system_error_text(code);
    const std::string number = " (os error " + std::to_string(code) + ")";
    ASSERT_TRUE(text.ends_with(number)) << text;
    const std::string message = text.substr(0, text.size() - number.size());
    EXPECT_NE(message, "Error del sistema") << code;
    EXPECT_NE(message, std::strerror(code)) << code;
  }
}

}  // namespace
}  // namespace brenza
