// Local messaging between agent processes: CZuNetwork and CSessionPort.
//
// Transport. Unix-domain stream sockets. A service name maps to the socket file
// "<runtime folder>/<service name>.sock" (ZuRuntimeDirectory(), Runtime.h; the folder is mode
// 0700 and the socket 0600). Service names are 1 to 64 characters of letters, digits, '.',
// '_' and '-', not starting with '.'; anything else is refused, so a name can never reach
// outside the folder. The whole socket path must fit the kernel's 107 bytes ("socket path
// too long: <path>" otherwise), which bounds the length of the runtime folder's path. A
// listener accepts only peers running as its own user or as root (checked with SO_PEERCRED);
// other peers are closed unanswered. Accept can narrow that to one process id.
//
// Ownership of a name. A listener holds an exclusive flock on "<service name>.lock" beside its
// socket for as long as it listens; the lock, not the socket, tells whether a name is live, so
// a second Listen never connects to (and never disturbs) the listener it tests. The lock goes
// with the process however it ends, so a name left by a process that died is free again. The
// listener removes both files when it stops.
//
// Frames. Every exchange is a frame: a 16-byte header of four unsigned 32-bit numbers in
// network byte order, magic 0x5A554E46 ("ZUNF"), kind, message type and payload length,
// followed by the payload (at most 16 MiB). Kinds:
//   1 attach request   client -> server; payload: an optional serialised CNMessageBase
//   2 attach accepted  server -> client; empty
//   3 data             either way once attached; message type and bytes
//   4 abort            either way; payload: zusStatus as int32, int64, int32 (big-endian)
//   5 goodbye          either way; empty: the sender closes its side next
// A frame that breaks off (the peer went away in the middle), a bad magic, an unknown kind or
// an oversized length is an error; the connection is then unusable.
//
// Time-outs. Every wait takes its time-out in units of ZuNetTimeoutUnitMs() milliseconds
// (seconds unless configured, Runtime.h); a negative time-out waits without limit, 0 only
// looks. When a wait runs out, `timedOut` is set and the error has code ETIMEDOUT. Errors
// carry an errno-style code: ETIMEDOUT, ECONNRESET (peer closed at a frame boundary),
// EPROTO (broken or unexpected frame), ECONNABORTED (peer sent abort; see below), EINVAL
// (bad argument or service name), EISCONN, ENOTCONN, EADDRINUSE, or the failed system call's
// errno.
//
// Objects are not thread-safe; one object belongs to one thread at a time. Descriptors are
// close-on-exec. Nothing throws.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/Error.h"
#include "platform/Export.h"
#include "platform/Snapshot.h"

class CNMessageBase;

// The outcome a side reports when it gives a connection up (AbortConnection).
struct zusStatus {
  int32_t statusType;
  int64_t errorCode;
  int32_t errorType;
};

// The session of a listening endpoint. Unix-domain services are found by name, so the two
// numbers only travel with the endpoint for the caller (CZuNetwork::GetSessionPort).
class ZU_EXPORT CSessionPort {
 public:
  CSessionPort(int port = 0, int flags = 0) : m_port(port), m_flags(flags) {}
  int getPort() const { return m_port; }
  int getFlags() const { return m_flags; }

 private:
  int m_port;
  int m_flags;
};

class ZU_EXPORT CZuNetwork {
 public:
  CZuNetwork();
  // Closes the connection without a goodbye; a listening endpoint also removes its socket
  // file (when it is still the one it made).
  ~CZuNetwork();
  CZuNetwork(const CZuNetwork&) = delete;
  CZuNetwork& operator=(const CZuNetwork&) = delete;

  // ---- Server side -------------------------------------------------------------------------
  // Starts listening under `serviceName`. A socket file left by a process that ended is
  // replaced; a live listener under the name (one holding the name's lock) gives EADDRINUSE,
  // and that listener sees nothing of the attempt. `flags` is reserved.
  CQiError Listen(const char* serviceName, const CSessionPort& port, int flags);
  // Waits for a peer and hands the connection to `accepted` (which must not be connected).
  // With `peerPid` not 0 only the process `peerPid` is handed over: any other peer (by its
  // SO_PEERCRED pid) is closed unanswered and counted in GetRefusedPeers(), and the wait goes
  // on until the same deadline.
  CQiError Accept(CZuNetwork& accepted, int timeout, bool& timedOut, pid_t peerPid = 0);
  CQiError Accept(CZuNetwork* accepted, int timeout, bool& timedOut, pid_t peerPid = 0);
  // On an accepted connection: waits for the peer's attach request and accepts it. When
  // `reply` is not null it receives the message the request carried (a new object the caller
  // deletes; null when the request carried none). A request whose message cannot be read, or
  // a first frame that is no attach request, fails with EPROTO; an abort from the peer fails
  // with ECONNABORTED.
  CQiError ReplyAttach(int timeout, bool& timedOut, CNMessageBase** reply);

  // ---- Client side -------------------------------------------------------------------------
  // Connects to the service, retrying until the time-out while nobody listens yet (a helper
  // may be started before its parent listens). ENOENT or ECONNREFUSED after the time-out
  // come back with timedOut set.
  CQiError Connect(const char* serviceName, int timeout, bool& timedOut);
  // Sends the attach request (with `request` serialised into it, when given) and waits for
  // the acceptance.
  CQiError Attach(int timeout, bool& timedOut, const CNMessageBase* request = nullptr);

  // ---- Either side, once attached ----------------------------------------------------------
  // Sends a data frame of `messageType` with the bytes of `data` (see
  // MMMsgSnapWrapper::encodeMessage: a snapshot buffer goes as its header and the XDR form
  // of its structure). `flags` is reserved.
  CQiError SendXDRMessage(uint32_t messageType, zusDatabuf_v2* data, int flags, int timeout,
                          bool& timedOut);
  CQiError SendMessage(uint32_t messageType, const std::string& payload, int timeout,
                       bool& timedOut);
  // Waits for the next data frame. A goodbye from the peer gives ECONNRESET ("peer
  // disconnected"); an abort gives ECONNABORTED with the peer's status in
  // GetPeerAbortStatus().
  CQiError ReceiveMessage(uint32_t& messageType, std::string& payload, int timeout,
                          bool& timedOut);
  // Tells the peer the connection ends with `status`, then closes. The connection is closed
  // even when sending fails.
  CQiError AbortConnection(const zusStatus& status, int timeout);
  // Connection: sends goodbye, then waits for the peer to close its side (frames that still
  // arrive are dropped) and closes. Listening endpoint: stops listening and removes the
  // socket file. Closed in every case; an error only reports what went wrong on the way.
  CQiError Disconnect(int timeout, bool& timedOut);

  bool isListening() const { return m_listening; }
  bool isConnected() const { return m_fd >= 0 && !m_listening; }
  // The status the peer sent with its abort (valid after ReceiveMessage, ReplyAttach or
  // Attach failed with ECONNABORTED).
  const zusStatus& GetPeerAbortStatus() const { return m_peerAbort; }
  const CSessionPort& GetSessionPort() const { return m_port; }
  // Credentials of the connected peer (0 when unknown).
  pid_t GetPeerPid() const { return m_peerPid; }
  // Listening endpoint: how many peers it has closed unanswered (another user, or not the
  // process Accept waited for), and the process id of the last one.
  int GetRefusedPeers() const { return m_refusedPeers; }
  pid_t GetLastRefusedPid() const { return m_lastRefusedPid; }
  const std::string& GetServiceName() const { return m_service; }

  // The socket file a service name maps to; "" (and *error) for a name that is refused or a
  // runtime folder that cannot be made.
  static std::string SocketPathFor(const char* serviceName, std::string* error);

  // Frame kinds on the wire (see the top of this header).
  enum FrameKind : uint32_t {
    kAttachRequest = 1,
    kAttachAccepted = 2,
    kData = 3,
    kAbort = 4,
    kGoodbye = 5,
  };
  static const uint32_t kFrameMagic = 0x5A554E46u;
  static const uint32_t kMaxPayload = 16u << 20;

 private:
  struct Frame {
    uint32_t kind = 0;
    uint32_t type = 0;
    std::string payload;
  };
  CQiError SendFrame(uint32_t kind, uint32_t type, const std::string& payload, int64_t deadline,
                     bool& timedOut, const FXCodeLocation& where);
  CQiError ReadFrame(Frame& frame, int64_t deadline, bool& timedOut, const FXCodeLocation& where);
  CQiError ReadExact(char* buffer, size_t size, size_t frameOffset, size_t frameSize,
                     int64_t deadline, bool& timedOut, const FXCodeLocation& where);
  CQiError AbortReceived(const Frame& frame, const FXCodeLocation& where);
  void CloseSocket();
  void ReleaseNameLock();

  int m_fd;
  bool m_listening;
  bool m_broken;
  std::string m_service;
  std::string m_socketPath;
  dev_t m_socketDev;
  ino_t m_socketIno;
  CSessionPort m_port;
  zusStatus m_peerAbort;
  pid_t m_peerPid;
  int m_lockFd;  // listening endpoint: the name's lock, held while it listens
  std::string m_lockPath;
  int m_refusedPeers;
  pid_t m_lastRefusedPid;
};
