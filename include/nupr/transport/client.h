// CL_Client: the abstract transport to a server, with the callback types of
// its asynchronous operations and the stages a request reports.
//
// Every operation exists in a synchronous form (runs on the caller's thread
// and returns a status) and an asynchronous form (runs as a job on a
// dispatcher and ends with exactly one call of its success or its error
// callback, on a dispatcher worker). The base class does nothing: its
// synchronous forms return -1 (CL_ERROR_GENERIC), its asynchronous forms
// call nothing, GetID() is 0 and Interrupt() 0. CL_TCPClient (nupr/ipc_tcp.h)
// is the implementation.
//
// Callbacks are plain functions with a user-data pointer; they are called
// with no transport lock held. The blobs handed to them are the transport's:
// copy what must outlive the call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "nupr/values/blob.h"
#include "nupr/runtime/errors.h"
#include "nupr/runtime/object.h"
#include "nupr/transport/packet.h"

class CL_Dispatcher;
class CLU_Table;

// The stage of a request, as the progress callback sees it.
enum CL_ProgressType {
  CL_PROGRESS_PROCESS = 0,   // preparing the request
  CL_PROGRESS_SEND = 1,      // sending it
  CL_PROGRESS_EXECUTE = 2,   // the server executes it
  CL_PROGRESS_RECEIVE = 3,   // the reply arrives
  CL_PROGRESS_COMPLETE = 4,  // done
};

// The reply of a successful operation. The result is returned by the job.
typedef int (*CL_SuccessCB)(CL_Blob& output, void* userData);
// A failed operation: its status and the server's error payload (or
// nothing). The result is returned by the job.
typedef int (*CL_ErrorCB)(CL_Status error, CL_Blob& result, void* userData);
// About every 100 ms while a request runs, then once with
// CL_PROGRESS_COMPLETE unless the request was aborted. Completeness is a
// percentage, or -1 when unknown. A non-zero result asks to abort.
typedef int (*CL_ProgressCB)(CL_ProgressType type, double completeness,
                             const std::string& message, CL_Blob* partialResult, void* userData);
// Called between waits for a reply; a non-zero result cancels the wait
// (status 7), and the request ends with 205. Nothing is sent to the server.
typedef int (*CL_IdleCB)(void* userData);

class CL_Client : public CL_Object {
 public:
  static constexpr uint32_t DEFAULT_TIMEOUT = 5000;

  CL_Client() = default;
  CL_Client(const CL_Client&) = delete;
  CL_Client& operator=(const CL_Client&) = delete;
  virtual ~CL_Client() = default;

  // Where asynchronous jobs run.
  virtual void SetDispatcher(CL_Dispatcher* dispatcher) { (void)dispatcher; }
  // Waits until every queued and running job of the dispatcher is done.
  virtual void WaitForJobs() {}

  // Looks for servers; `input` holds the first discovery port (uint16).
  virtual CL_Status Discover(CL_Blob& input, CL_Blob& output, uint32_t timeout) {
    (void)input, (void)output, (void)timeout;
    return CL_ERROR_GENERIC;
  }
  virtual void Discover(CL_Blob& input, CL_SuccessCB success, CL_ErrorCB error,
                        CL_ProgressCB progress, void* userData, uint32_t timeout) {
    (void)input, (void)success, (void)error, (void)progress, (void)userData, (void)timeout;
  }

  // Opens a session as the settings table describes; `output` gets the
  // connection information (a flattened table).
  virtual CL_Status Connect(const CLU_Table& settings, CL_Blob& output, uint32_t timeout) {
    (void)settings, (void)output, (void)timeout;
    return CL_ERROR_GENERIC;
  }
  virtual void Connect(const CLU_Table& settings, CL_SuccessCB success, CL_ErrorCB error,
                       CL_ProgressCB progress, void* userData, uint32_t timeout) {
    (void)settings, (void)success, (void)error, (void)progress, (void)userData, (void)timeout;
  }
  virtual void Disconnect() {}
  // The client identifier the server assigned; 0 when not connected.
  virtual uint32_t GetID() { return 0; }

  // Sends `command` with its input (a flattened table) and gets the reply.
  virtual CL_Status Execute(CL_Command command, CL_Blob& input, CL_Blob& output, CL_IdleCB idle,
                            uint32_t timeout) {
    (void)command, (void)input, (void)output, (void)idle, (void)timeout;
    return CL_ERROR_GENERIC;
  }
  virtual void Execute(CL_Command command, CL_Blob& input, CL_SuccessCB success,
                       CL_ErrorCB error, CL_ProgressCB progress, CL_IdleCB idle, void* userData,
                       uint32_t timeout) {
    (void)command, (void)input, (void)success, (void)error, (void)progress, (void)idle,
        (void)userData, (void)timeout;
  }
  // Asks the server to stop every request of this connection.
  virtual CL_Status Interrupt() { return CL_OK; }
  // Holds back the messages of asynchronous requests made from now on, so
  // that a burst of them goes out together when the last hold is released
  // (holds nest). A transport that has no queue ignores both.
  virtual void HoldRequests() {}
  virtual void ReleaseRequests() {}

  // The default time-out of a request (ms); a request's time-out of 0 means
  // this one. Session setup sets it from the settings.
  uint32_t GetTimeOut() const { return fTimeOut.load(); }
  void SetTimeOut(uint32_t timeout) { fTimeOut.store(timeout); }
  // The session flags the server granted (CL_CONN_FLAG_* bits).
  uint16_t GetFlags() const { return fFlags.load(); }

 protected:
  std::atomic<uint32_t> fTimeOut{DEFAULT_TIMEOUT};
  std::atomic<uint16_t> fFlags{0};
};
