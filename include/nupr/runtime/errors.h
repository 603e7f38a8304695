// Runtime status codes and their messages.
//
// Every runtime operation that can fail returns a CL_Status: 0 is success,
// any other value names the failure. Runtime codes are small (below 1000);
// server codes start at 1999 and are known to the server client, not here.
// The table below is the single source of the enumerators and of
// CL_GetError(); add a code by adding one row.
#pragma once

#include <cstdint>

// Signed 32 bits, so CL_ERROR_GENERIC (-1) and the server codes from 1999 up fit in the same type
// as the runtime codes below 1000.
typedef int32_t CL_Status;

// Each row is X(name, code, text); the macro passed in as X decides what a row becomes, so the
// enumerators and any table built from the rows cannot drift apart. The codes come in groups by
// hundreds with gaps between them (17 is followed by 100, 118 by 200), so a lookup cannot index an
// array by code. Each name must appear in one row only, or the enum gets a duplicate enumerator.
#define CL_RUNTIME_ERRORS(X)                                                                   \
  X(CL_ERROR_GENERIC, -1, "Errore generico")                                                   \
  X(CL_OK, 0, "Nessun errore")                                                                 \
  X(CL_ERROR_INTERNAL, 1, "Errore interno")                                                    \
  X(CL_ERROR_NO_MEMORY, 2, "Memoria esaurita")                                                 \
  X(CL_ERROR_ACCESS_DENIED, 3, "Accesso negato")                                               \
  X(CL_ERROR_TIMEOUT, 4, "Tempo scaduto")                                                      \
  X(CL_ERROR_INTERRUPTED, 5, "Operazione interrotta")                                          \
  X(CL_ERROR_NOT_INITIALIZED, 6, "Oggetto non inizializzato")                                  \
  X(CL_ERROR_CANCELLED, 7, "Operazione annullata")                                             \
  X(CL_ERROR_TOO_MANY_FILES, 8, "Troppi file aperti")                                          \
  X(CL_ERROR_FILE_NOT_FOUND, 9, "File non trovato")                                            \
  X(CL_ERROR_IO, 10, "Errore di input/output")                                                 \
  X(CL_ERROR_FILE_EXISTS, 11, "Il file già esiste")                                            \
  X(CL_ERROR_NOT_AVAILABLE, 12, "La risorsa non è disponibile")                                \
  X(CL_ERROR_DISK_FULL, 13, "Disco pieno")                                                     \
  X(CL_ERROR_WOULD_BLOCK, 14, "L'operazione sarebbe bloccante")                                \
  X(CL_ERROR_INVALID_RESOURCE, 15, "Risorsa non valida")                                       \
  X(CL_ERROR_BROKEN_PIPE, 16, "Pipe terminata")                                                \
  X(CL_ERROR_NOT_FOUND, 17, "Oggetto non trovato")                                             \
  X(CL_ERROR_SOCKET_CREATE, 100, "Impossibile creare il socket")                               \
  X(CL_ERROR_UNSUPPORTED_PROTOCOL, 101, "Protocollo non supportato")                           \
  X(CL_ERROR_INVALID_HOST, 102, "Indirizzo dell'host non valido")                              \
  X(CL_ERROR_CONNECTION_REFUSED, 103, "Connessione rifiutata")                                 \
  X(CL_ERROR_NETWORK_UNREACHABLE, 104, "La rete non è raggiungibile")                          \
  X(CL_ERROR_HOST_UNREACHABLE, 105, "L'host non è raggiungibile")                              \
  X(CL_ERROR_ADDRESS_IN_USE, 106, "Indirizzo già in uso")                                      \
  X(CL_ERROR_CONNECT_FAILED, 107, "Impossibile connettersi")                                   \
  X(CL_ERROR_SOCKET_CONFIG, 108, "Impossibile configurare il socket")                          \
  X(CL_ERROR_SOCKET_BIND, 109, "Impossibile effettuare il bind del socket")                    \
  X(CL_ERROR_SOCKET_LISTEN, 110, "Impossibile mettere il socket in ascolto")                   \
  X(CL_ERROR_WINSOCK_VERSION, 111, "Versione di Winsock non supportata")                       \
  X(CL_ERROR_SOCKET_READ, 112, "Errore in lettura dal socket")                                 \
  X(CL_ERROR_SOCKET_WRITE, 113, "Errore in scrittura sul socket")                              \
  X(CL_ERROR_NOT_CONNECTED, 114, "Non connesso")                                               \
  X(CL_ERROR_CONNECTION_LOST, 115, "La connessione è stata persa")                             \
  X(CL_ERROR_ALREADY_CONNECTED, 116, "Connessione già stabilita")                              \
  X(CL_ERROR_INVALID_SOCKET, 117, "Socket non valido")                                         \
  X(CL_ERROR_NO_INTERFACE, 118, "Nessuna interfaccia di rete trovata")                         \
  X(CL_ERROR_INVALID_REQUEST, 200, "Richiesta di esecuzione non valida")                       \
  X(CL_ERROR_INVALID_REPLY, 201, "Risposta dal server non valida")                             \
  X(CL_ERROR_AUTH_FAILED, 202, "Autorizzazione fallita")                                       \
  X(CL_ERROR_AUTH_TOO_LARGE, 203, "Dati di autorizzazione troppo grandi")                      \
  X(CL_ERROR_REQUEST_FAILED, 204, "La richiesta di esecuzione è fallita sul server")           \
  X(CL_ERROR_REQUEST_ABORTED, 205, "Richiesta di esecuzione annullata dall'utente")            \
  X(CL_ERROR_LISTEN_PORT, 206, "Porta di ascolto non disponibile")                             \
  X(CL_ERROR_REPLY_PORT, 207, "Porta di risposta non disponibile")                             \
  X(CL_ERROR_CLIENT_ID_NOT_FOUND, 208, "Client ID non trovato")                                \
  X(CL_ERROR_DONT_LOG_REQUEST, 209, "Non registrare la richiesta al server")                   \
  X(CL_ERROR_REPLY_TOO_LARGE, 210, "Risposta dal server troppo grande")                        \
  X(CL_ERROR_NO_TRANSACTION_END, 212,                                                          \
    "Completa la richiesta con successo senza commit/rollback di transazione")                 \
  X(CL_ERROR_ARCHIVE_NOT_FOUND, 300, "Archivio non trovato")                                   \
  X(CL_ERROR_ARCHIVE_INDEX, 301, "Indice delle risorse non valido nell'archivio")              \
  X(CL_ERROR_RESOURCE_DEFINITION, 302, "Definizione della risorsa non valida")                 \
  X(CL_ERROR_RESOURCE_NOT_FOUND, 303, "Risorsa non trovata nell'archivio")                     \
  X(CL_ERROR_RESOURCE_READ, 304, "Impossibile leggere la risorsa")                             \
  X(CL_ERROR_RESOURCE_CONFLICT, 305,                                                           \
    "Il nome del file di risorsa è in conflitto con un altro file nell'archivio")              \
  X(CL_ERROR_RESOURCE_WRITE, 306, "Impossibile scrivere la risorsa")                           \
  X(CL_ERROR_ARCHIVE_NOT_LOADED, 307, "Archivio non caricato")                                 \
  X(CL_ERROR_CORRUPTED_STREAM, 400, "Flusso dati corrotto")                                    \
  X(CL_ERROR_STREAM_END, 401, "Flusso dati terminato")                                         \
  X(CL_ERROR_NO_RESULT, 500, "Nessun risultato")                                               \
  X(CL_ERROR_REGEX_TOO_COMPLEX, 501, "Espressione regolare troppo complessa")

// The underlying type is CL_Status, so every enumerator has the status's size and signedness, -1
// included, and converts to a CL_Status with no cast.
enum CL_StatusCode : CL_Status {
// Turns one row into "name = code,", using the code and dropping the text. For example,
// X(CL_ERROR_TIMEOUT, 4, "Tempo scaduto") becomes "CL_ERROR_TIMEOUT = 4,". The comma after the
// last row is allowed inside an enum. The macro is undefined right after the expansion, so its
// name does not reach the files that include this header.
#define CL_ERROR_ENUMERATOR(name, code, text) name = code,
  // Expands every row in table order. Each value is explicit, so reordering rows or adding one
  // between others changes no existing code.
  CL_RUNTIME_ERRORS(CL_ERROR_ENUMERATOR)
#undef CL_ERROR_ENUMERATOR
};

// The message of a runtime code, or nullptr for a code the runtime does not
// define. The text lives as long as the process.
const char* CL_GetError(CL_Status code);
