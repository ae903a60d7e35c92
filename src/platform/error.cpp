/*
 * Gives each system error number a Spanish text for the interface, with the number kept after it.
 * spanish_system_message chooses the phrase by errno macro, system_error_text appends " (os error
 * N)", and Error::display builds that text only for an error that holds a nonzero code and no text
 * of its own.
 */
#include <cerrno>
#include <string_view>

#include "platform/result.h"

namespace brenza {

namespace {

// The system's message for each error a user can meet while the program reads, moves or keeps files, in
// the language of the interface (the C library speaks English whatever the user's language). Any other
// error keeps its number after a general text.
std::string_view spanish_system_message(int code) {
  // Cases use the errno macros, so each phrase follows the platform's own numbers; EWOULDBLOCK and
  // ENOTSUP have no case of their own because on Linux they equal EAGAIN and EOPNOTSUPP, and a
  // second case of equal value would not compile.
  switch (code) {
    case EPERM: return "Operación no permitida";
    case ENOENT: return "No existe el archivo o la carpeta";
    case ESRCH: return "No existe ese proceso";
    case EINTR: return "Llamada al sistema interrumpida";
    case EIO: return "Error de entrada/salida";
    case ENXIO: return "No existe el dispositivo o la dirección";
    case E2BIG: return "La lista de argumentos es demasiado larga";
    case ENOEXEC: return "Formato de ejecutable incorrecto";
    case EBADF: return "Descriptor de archivo incorrecto";
    case ECHILD: return "No hay procesos hijos";
    case EAGAIN: return "Recurso no disponible temporalmente";
    case ENOMEM: return "No hay memoria suficiente";
    case EACCES: return "Permiso denegado";
    case EFAULT: return "Dirección incorrecta";
    case EBUSY: return "Dispositivo o recurso ocupado";
    // The text users see when a move finds the new name taken, since the move code returns
    // Error::system(EEXIST) then.
    case EEXIST: return "El archivo ya existe";
    // renameat and linkat answer this across two file systems, which is why move_without_replacing
    // requires both folders on one.
    case EXDEV: return "No se puede mover entre dispositivos distintos";
    case ENODEV: return "No existe el dispositivo";
    case ENOTDIR: return "No es una carpeta";
    case EISDIR: return "Es una carpeta";
    case EINVAL: return "Argumento no válido";
    case ENFILE: return "Hay demasiados archivos abiertos en el sistema";
    // EMFILE is this process's own descriptor limit, ENFILE the system-wide one; the two texts
    // keep that difference.
    case EMFILE: return "Hay demasiados archivos abiertos";
    case ENOTTY: return "Operación no apropiada para el dispositivo";
    case ETXTBSY: return "El archivo ejecutable está en uso";
    case EFBIG: return "El archivo es demasiado grande";
    case ENOSPC: return "No queda espacio en el dispositivo";
    case ESPIPE: return "Desplazamiento no válido";
    case EROFS: return "Sistema de archivos de solo lectura";
    case EMLINK: return "Demasiados enlaces";
    case EPIPE: return "Tubería rota";
    case ERANGE: return "Resultado fuera de rango";
    case EDEADLK: return "Se evitó un bloqueo mutuo de recursos";
    case ENAMETOOLONG: return "El nombre de archivo es demasiado largo";
    case ENOLCK: return "No hay bloqueos disponibles";
    case ENOSYS: return "Función no implementada";
    case ENOTEMPTY: return "La carpeta no está vacía";
    case ELOOP: return "Demasiados niveles de enlaces simbólicos";
    case ENODATA: return "No hay datos disponibles";
    case ETIME: return "Se agotó el tiempo del temporizador";
    case ENOLINK: return "El enlace se ha cortado";
    case EPROTO: return "Error de protocolo";
    case EOVERFLOW: return "El valor es demasiado grande para el tipo de datos";
    case EILSEQ: return "Secuencia de bytes no válida o incompleta";
    case ENOTSOCK: return "No es un socket";
    case EOPNOTSUPP: return "Operación no admitida";
    case EADDRINUSE: return "La dirección ya está en uso";
    case EADDRNOTAVAIL: return "No se puede asignar la dirección solicitada";
    case ENETDOWN: return "La red no funciona";
    case ENETUNREACH: return "No se puede acceder a la red";
    case ECONNABORTED: return "Conexión interrumpida por el programa";
    case ECONNRESET: return "El otro extremo restableció la conexión";
    case ENOBUFS: return "No queda espacio en el búfer";
    case ENOTCONN: return "El otro extremo de la conexión no está conectado";
    case ETIMEDOUT: return "Se agotó el tiempo de espera de la conexión";
    case ECONNREFUSED: return "Conexión rechazada";
    case EHOSTDOWN: return "El equipo no responde";
    case EHOSTUNREACH: return "No hay ruta hasta el equipo";
    case EALREADY: return "La operación ya está en curso";
    case EINPROGRESS: return "Operación en curso";
    case ESTALE: return "La referencia al archivo de red ha caducado";
    case EUCLEAN: return "El sistema de archivos necesita una reparación";
    case EREMOTEIO: return "Error de entrada/salida remota";
    case EDQUOT: return "Se superó la cuota de disco";
    case ENOMEDIUM: return "No hay ningún medio en la unidad";
    case EMEDIUMTYPE: return "Tipo de medio incorrecto";
    case ECANCELED: return "Operación cancelada";
    case ENOTRECOVERABLE: return "Estado no recuperable";
    case EKEYEXPIRED: return "La clave ha caducado";
    case EKEYREJECTED: return "La clave fue rechazada";
    case EHWPOISON: return "Página de memoria con un error de hardware";
    // Also reached by 0 and negative codes; the number is added by system_error_text, not here.
    default: return "Error del sistema";
  }
}

}  // namespace

// ENOENT gives "No existe el archivo o la carpeta (os error 2)", and an unlisted 9999 gives "Error
// del sistema (os error 9999)".
std::string system_error_text(int code) {
  return std::string(spanish_system_message(code)) + " (os error " + std::to_string(code) + ")";
}

// An error with its own text shows only that text, even when it also holds a code; a zero code
// with no text shows an empty string.
std::string Error::display() const { return code_ != 0 && text_.empty() ? system_error_text(code_) : text_; }

}  // namespace brenza
