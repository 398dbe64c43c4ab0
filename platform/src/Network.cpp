#include "platform/Network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/Messages.h"
#include "platform/Process.h"
#include "platform/Runtime.h"

namespace {

int64_t NowMs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// -1: no limit.
int64_t DeadlineFor(int timeout) {
  if (timeout < 0) return -1;
  return NowMs() + static_cast<int64_t>(timeout) * ZuNetTimeoutUnitMs();
}

// Milliseconds left for poll(): -1 without limit, 0 when the deadline has passed.
int MsLeft(int64_t deadline) {
  if (deadline < 0) return -1;
  int64_t left = deadline - NowMs();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<int64_t>(left, 24LL * 3600 * 1000));
}

bool Expired(int64_t deadline) { return deadline >= 0 && NowMs() >= deadline; }

// Waits until fd is ready for `events`. 0 when ready, ETIMEDOUT when the deadline passed,
// else poll's errno.
int WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, MsLeft(deadline));
    if (n > 0) return 0;
    if (n == 0) {
      if (Expired(deadline)) return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR) return errno;
  }
}

bool ValidServiceName(const char* name) {
  if (!name || !*name || name[0] == '.') return false;
  size_t n = 0;
  for (const char* p = name; *p; ++p, ++n) {
    char c = *p;
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok || n >= 64) return false;
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Peers must run as this process's user or as root: the socket folder already keeps others
// out, and this check holds even when someone loosens the folder's mode.
bool PeerAllowed(int fd, pid_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (pid) *pid = cred.pid;
  return cred.uid == geteuid() || cred.uid == 0;
}

// "<folder>/<name>.sock" -> "<folder>/<name>.lock".
std::string LockPathFor(const std::string& socketPath) {
  return socketPath.substr(0, socketPath.size() - 5) + ".lock";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes the name's lock without waiting. Returns the locked descriptor, or -1 with `err` set
// to EWOULDBLOCK (someone holds it) or the failed call's errno. A holder unlinks the file
// before it lets go, so a lock won on a file that is no longer the one under the path is
// worthless: then the path is opened again.
int LockName(const std::string& lockPath, int& err) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      err = errno;
      return -1;
    }
    int rc;
    do {
      rc = flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      err = errno;
      close(fd);
      return -1;
    }
    struct stat held, named;
    if (fstat(fd, &held) != 0) {
      err = errno;
      close(fd);
      return -1;
    }
    if (lstat(lockPath.c_str(), &named) == 0 && SameFile(held, named)) return fd;
    close(fd);
  }
  err = EAGAIN;
  return -1;
}

void PutU32(std::string& out, uint32_t v) {
  uint32_t n = htonl(v);
  out.append(reinterpret_cast<const char*>(&n), 4);
}

uint32_t GetU32(const char* p) {
  uint32_t n;
  memcpy(&n, p, 4);
  return ntohl(n);
}

std::string EncodeStatus(const zusStatus& s) {
  std::string out;
  PutU32(out, static_cast<uint32_t>(s.statusType));
  uint64_t code = static_cast<uint64_t>(s.errorCode);
  PutU32(out, static_cast<uint32_t>(code >> 32));
  PutU32(out, static_cast<uint32_t>(code & 0xffffffffu));
  PutU32(out, static_cast<uint32_t>(s.errorType));
  return out;
}

}  // namespace

CZuNetwork::CZuNetwork()
    : m_fd(-1),
      m_listening(false),
      m_broken(false),
      m_socketDev(0),
      m_socketIno(0),
      m_peerAbort{0, 0, 0},
      m_peerPid(0),
      m_lockFd(-1),
      m_refusedPeers(0),
      m_lastRefusedPid(0) {}

CZuNetwork::~CZuNetwork() { CloseSocket(); }

void CZuNetwork::CloseSocket() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
  if (m_listening && !m_socketPath.empty()) {
    // Remove the file only while it is still ours: a later listener may have replaced it.
    struct stat st;
    if (stat(m_socketPath.c_str(), &st) == 0 && st.st_dev == m_socketDev && st.st_ino == m_socketIno) {
      unlink(m_socketPath.c_str());
    }
  }
  ReleaseNameLock();
  m_listening = false;
  m_broken = false;
  m_socketPath.clear();
}

// The lock file goes before the lock: whoever opened it meanwhile finds, once it holds the
// lock, that the path names another file (or none) and starts over.
void CZuNetwork::ReleaseNameLock() {
  if (m_lockFd < 0) return;
  struct stat held, named;
  if (fstat(m_lockFd, &held) == 0 && lstat(m_lockPath.c_str(), &named) == 0 && SameFile(held, named)) {
    unlink(m_lockPath.c_str());
  }
  close(m_lockFd);
  m_lockFd = -1;
  m_lockPath.clear();
}

std::string CZuNetwork::SocketPathFor(const char* serviceName, std::string* error) {
  if (!ValidServiceName(serviceName)) {
    if (error) *error = std::string("invalid service name '") + (serviceName ? serviceName : "") + "'";
    return "";
  }
  std::string why;
  std::string dir = ZuRuntimeDirectory(&why);
  if (dir.empty()) {
    if (error) *error = why;
    return "";
  }
  std::string path = dir + "/" + serviceName + ".sock";
  sockaddr_un addr;
  if (!FillAddress(path, addr)) {
    if (error) *error = "socket path too long: " + path;
    return "";
  }
  return path;
}

CQiError CZuNetwork::Listen(const char* serviceName, const CSessionPort& port, int flags) {
  (void)flags;
  if (m_fd >= 0) return CQiError(EISCONN, "network object is already in use", FX_HERE);
  std::string why;
  std::string path = SocketPathFor(serviceName, &why);
  if (path.empty()) return CQiError(EINVAL, why, FX_HERE);
  sockaddr_un addr;
  FillAddress(path, addr);

  // Whoever holds the name's lock owns the name. Testing a name by connecting to it would
  // hand the test connection to the live listener as if a peer had come.
  m_lockPath = LockPathFor(path);
  int lockErr = 0;
  m_lockFd = LockName(m_lockPath, lockErr);
  if (m_lockFd < 0) {
    m_lockPath.clear();
    if (lockErr == EWOULDBLOCK) {
      return CQiError(EADDRINUSE, std::string("service ") + serviceName + " is already listening", FX_HERE);
    }
    return FXErrorUtil::ErrorErrNo(FX_HERE, lockErr, "cannot lock the name %s: %s", serviceName,
                                   strerror(lockErr));
  }
  // The name is ours: a socket file under it was left by a listener that is gone.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      ReleaseNameLock();
      return CQiError(EADDRINUSE, path + " exists and is not a socket", FX_HERE);
    }
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    int err = errno;
    ReleaseNameLock();
    return FXErrorUtil::ErrorErrNo(FX_HERE, err, "socket failed: %s", strerror(err));
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    close(fd);
    ReleaseNameLock();
    return FXErrorUtil::ErrorErrNo(FX_HERE, err, "bind to %s failed: %s", path.c_str(), strerror(err));
  }
  if (chmod(path.c_str(), 0600) != 0 || stat(path.c_str(), &st) != 0 || listen(fd, 16) != 0) {
    int err = errno;
    close(fd);
    unlink(path.c_str());
    ReleaseNameLock();
    return FXErrorUtil::ErrorErrNo(FX_HERE, err, "listen on %s failed: %s", path.c_str(), strerror(err));
  }
  m_refusedPeers = 0;
  m_lastRefusedPid = 0;
  m_fd = fd;
  m_listening = true;
  m_service = serviceName;
  m_socketPath = path;
  m_socketDev = st.st_dev;
  m_socketIno = st.st_ino;
  m_port = port;
  return CQiError();
}

CQiError CZuNetwork::Accept(CZuNetwork* accepted, int timeout, bool& timedOut, pid_t peerPid) {
  if (!accepted) {
    timedOut = false;
    return CQiError(EINVAL, "no object for the accepted connection", FX_HERE);
  }
  return Accept(*accepted, timeout, timedOut, peerPid);
}

CQiError CZuNetwork::Accept(CZuNetwork& accepted, int timeout, bool& timedOut, pid_t peerPid) {
  timedOut = false;
  if (!m_listening) return CQiError(ENOTCONN, "not listening", FX_HERE);
  if (accepted.m_fd >= 0) return CQiError(EISCONN, "the accepting object is already connected", FX_HERE);
  const int64_t deadline = DeadlineFor(timeout);
  for (;;) {
    int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      pid_t pid = 0;
      if (!PeerAllowed(fd, &pid) || (peerPid != 0 && pid != peerPid)) {
        close(fd);
        ++m_refusedPeers;
        m_lastRefusedPid = pid;
        // Peers that keep coming do not stretch the wait.
        if (Expired(deadline)) {
          timedOut = true;
          return CQiError(ETIMEDOUT, "no peer connected to service " + m_service + " in time", FX_HERE);
        }
        continue;
      }
      accepted.m_fd = fd;
      accepted.m_listening = false;
      accepted.m_broken = false;
      accepted.m_service = m_service;
      accepted.m_port = m_port;
      accepted.m_peerPid = pid;
      return CQiError();
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "accept failed: %s", strerror(errno));
    }
    int rc = WaitFor(m_fd, POLLIN, deadline);
    if (rc == ETIMEDOUT) {
      timedOut = true;
      return CQiError(ETIMEDOUT, "no peer connected to service " + m_service + " in time", FX_HERE);
    }
    if (rc != 0) return FXErrorUtil::ErrorErrNo(FX_HERE, rc, "poll failed: %s", strerror(rc));
  }
}

CQiError CZuNetwork::Connect(const char* serviceName, int timeout, bool& timedOut) {
  timedOut = false;
  if (m_fd >= 0) return CQiError(EISCONN, "network object is already in use", FX_HERE);
  std::string why;
  std::string path = SocketPathFor(serviceName, &why);
  if (path.empty()) return CQiError(EINVAL, why, FX_HERE);
  sockaddr_un addr;
  FillAddress(path, addr);
  const int64_t deadline = DeadlineFor(timeout);
  int lastErr = 0;
  for (;;) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return FXErrorUtil::ErrorErrNo(FX_HERE, errno, "socket failed: %s", strerror(errno));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      pid_t pid = 0;
      if (!PeerAllowed(fd, &pid)) {
        close(fd);
        return CQiError(EACCES, std::string("service ") + serviceName + " runs as another user", FX_HERE);
      }
      m_fd = fd;
      m_listening = false;
      m_broken = false;
      m_service = serviceName;
      m_peerPid = pid;
      return CQiError();
    }
    lastErr = errno;
    close(fd);
    // Nobody listens yet (no file, a stale file, or a full backlog): try again until the end.
    if (lastErr != ENOENT && lastErr != ECONNREFUSED && lastErr != EAGAIN && lastErr != EINTR) {
      return FXErrorUtil::ErrorErrNo(FX_HERE, lastErr, "connect to %s failed: %s", path.c_str(),
                                     strerror(lastErr));
    }
    int left = MsLeft(deadline);
    if (left == 0) {
      timedOut = true;
      return CQiError(ETIMEDOUT,
                      std::string("service ") + serviceName + " did not answer in time: " + strerror(lastErr),
                      FX_HERE);
    }
    QISLEEP_InTeRnAl(static_cast<unsigned long>(left < 0 ? 20 : std::min(left, 20)), __FILE__, __LINE__);
  }
}

CQiError CZuNetwork::SendFrame(uint32_t kind, uint32_t type, const std::string& payload,
                               int64_t deadline, bool& timedOut, const FXCodeLocation& where) {
  if (m_fd < 0 || m_listening) return CQiError(ENOTCONN, "not connected", where);
  if (m_broken) return CQiError(ENOTCONN, "connection is unusable after an earlier error", where);
  if (payload.size() > kMaxPayload) {
    return CQiError(EMSGSIZE, "message of " + std::to_string(payload.size()) + " bytes is too large", where);
  }
  std::string frame;
  frame.reserve(16 + payload.size());
  PutU32(frame, kFrameMagic);
  PutU32(frame, kind);
  PutU32(frame, type);
  PutU32(frame, static_cast<uint32_t>(payload.size()));
  frame += payload;
  size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL: a peer that went away gives EPIPE here instead of killing the process.
    ssize_t n = send(m_fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int rc = WaitFor(m_fd, POLLOUT, deadline);
      if (rc == 0) continue;
      if (sent > 0) m_broken = true;
      if (rc == ETIMEDOUT) {
        timedOut = true;
        return CQiError(ETIMEDOUT, "timed out sending to the peer", where);
      }
      return FXErrorUtil::ErrorErrNo(where, rc, "poll failed: %s", strerror(rc));
    }
    int err = n < 0 ? errno : EPIPE;
    m_broken = true;
    if (err == EPIPE || err == ECONNRESET) return CQiError(ECONNRESET, "peer closed the connection", where);
    return FXErrorUtil::ErrorErrNo(where, err, "send failed: %s", strerror(err));
  }
  return CQiError();
}

CQiError CZuNetwork::ReadExact(char* buffer, size_t size, size_t frameOffset, size_t frameSize,
                               int64_t deadline, bool& timedOut, const FXCodeLocation& where) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = recv(m_fd, buffer + got, size - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
      continue;
    }
    const size_t have = frameOffset + got;
    if (n == 0 || (n < 0 && errno == ECONNRESET)) {
      m_broken = true;
      if (have == 0) return CQiError(ECONNRESET, "peer closed the connection", where);
      return CQiError(EPROTO,
                      "peer closed the connection in the middle of a frame (" + std::to_string(have) +
                          " of " + std::to_string(frameSize) + " bytes)",
                      where);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      int err = errno;
      m_broken = true;
      return FXErrorUtil::ErrorErrNo(where, err, "recv failed: %s", strerror(err));
    }
    int rc = WaitFor(m_fd, POLLIN, deadline);
    if (rc == 0) continue;
    if (have > 0) m_broken = true;
    if (rc == ETIMEDOUT) {
      timedOut = true;
      if (have == 0) return CQiError(ETIMEDOUT, "timed out waiting for the peer", where);
      return CQiError(ETIMEDOUT,
                      "timed out in the middle of a frame (" + std::to_string(have) + " of " +
                          std::to_string(frameSize) + " bytes)",
                      where);
    }
    return FXErrorUtil::ErrorErrNo(where, rc, "poll failed: %s", strerror(rc));
  }
  return CQiError();
}

CQiError CZuNetwork::ReadFrame(Frame& frame, int64_t deadline, bool& timedOut,
                               const FXCodeLocation& where) {
  if (m_fd < 0 || m_listening) return CQiError(ENOTCONN, "not connected", where);
  if (m_broken) return CQiError(ENOTCONN, "connection is unusable after an earlier error", where);
  char header[16];
  CQiError err = ReadExact(header, sizeof header, 0, sizeof header, deadline, timedOut, where);
  if (err.IsError()) return err;
  const uint32_t magic = GetU32(header), kind = GetU32(header + 4), type = GetU32(header + 8),
                 length = GetU32(header + 12);
  if (magic != kFrameMagic || kind < kAttachRequest || kind > kGoodbye || length > kMaxPayload) {
    m_broken = true;
    char text[96];
    snprintf(text, sizeof text, "malformed frame (magic 0x%08X, kind %u, length %u)", magic, kind, length);
    return CQiError(EPROTO, text, where);
  }
  frame.kind = kind;
  frame.type = type;
  frame.payload.assign(length, '\0');
  if (length > 0) {
    err = ReadExact(&frame.payload[0], length, sizeof header, sizeof header + length, deadline, timedOut, where);
    if (err.IsError()) return err;
  }
  return CQiError();
}

CQiError CZuNetwork::AbortReceived(const Frame& frame, const FXCodeLocation& where) {
  m_peerAbort = zusStatus{0, 0, 0};
  if (frame.payload.size() == 16) {
    const char* p = frame.payload.data();
    m_peerAbort.statusType = static_cast<int32_t>(GetU32(p));
    m_peerAbort.errorCode =
        static_cast<int64_t>((static_cast<uint64_t>(GetU32(p + 4)) << 32) | GetU32(p + 8));
    m_peerAbort.errorType = static_cast<int32_t>(GetU32(p + 12));
  }
  m_broken = true;
  return CQiError(ECONNABORTED,
                  "peer aborted the connection (status " + std::to_string(m_peerAbort.statusType) + ", error " +
                      std::to_string(m_peerAbort.errorCode) + ", " + std::to_string(m_peerAbort.errorType) + ")",
                  where);
}

CQiError CZuNetwork::ReplyAttach(int timeout, bool& timedOut, CNMessageBase** reply) {
  timedOut = false;
  if (reply) *reply = nullptr;
  const int64_t deadline = DeadlineFor(timeout);
  Frame frame;
  CQiError err = ReadFrame(frame, deadline, timedOut, FX_HERE);
  if (err.IsError()) return err;
  if (frame.kind == kAbort) return AbortReceived(frame, FX_HERE);
  if (frame.kind != kAttachRequest) {
    m_broken = true;
    return CQiError(EPROTO, "expected an attach request, got frame kind " + std::to_string(frame.kind), FX_HERE);
  }
  std::unique_ptr<CNMessageBase> message;
  if (!frame.payload.empty()) {
    std::string why;
    message = CNMessageBase::fromText(frame.payload, &why);
    if (!message) return CQiError(EPROTO, "attach request carries an unreadable message: " + why, FX_HERE);
  }
  err = SendFrame(kAttachAccepted, 0, std::string(), deadline, timedOut, FX_HERE);
  if (err.IsError()) return err;
  if (reply) *reply = message.release();
  return CQiError();
}

CQiError CZuNetwork::Attach(int timeout, bool& timedOut, const CNMessageBase* request) {
  timedOut = false;
  const int64_t deadline = DeadlineFor(timeout);
  std::string payload;
  if (request && request->serialize(payload, false) != 0) {
    return CQiError(EINVAL, "attach message cannot be serialised: " + request->getLastError(), FX_HERE);
  }
  CQiError err = SendFrame(kAttachRequest, 0, payload, deadline, timedOut, FX_HERE);
  if (err.IsError()) return err;
  Frame frame;
  err = ReadFrame(frame, deadline, timedOut, FX_HERE);
  if (err.IsError()) return err;
  if (frame.kind == kAbort) return AbortReceived(frame, FX_HERE);
  if (frame.kind != kAttachAccepted) {
    m_broken = true;
    return CQiError(EPROTO, "expected the attach acceptance, got frame kind " + std::to_string(frame.kind), FX_HERE);
  }
  return CQiError();
}

CQiError CZuNetwork::SendXDRMessage(uint32_t messageType, zusDatabuf_v2* data, int flags, int timeout,
                                    bool& timedOut) {
  (void)flags;
  timedOut = false;
  if (!data) return CQiError(EINVAL, "no message buffer", FX_HERE);
  std::string payload, why;
  if (MMMsgSnapWrapper::encodeMessage(*data, payload, &why) != 0) return CQiError(EINVAL, why, FX_HERE);
  return SendFrame(kData, messageType, payload, DeadlineFor(timeout), timedOut, FX_HERE);
}

CQiError CZuNetwork::SendMessage(uint32_t messageType, const std::string& payload, int timeout,
                                 bool& timedOut) {
  timedOut = false;
  return SendFrame(kData, messageType, payload, DeadlineFor(timeout), timedOut, FX_HERE);
}

CQiError CZuNetwork::ReceiveMessage(uint32_t& messageType, std::string& payload, int timeout,
                                    bool& timedOut) {
  timedOut = false;
  Frame frame;
  CQiError err = ReadFrame(frame, DeadlineFor(timeout), timedOut, FX_HERE);
  if (err.IsError()) return err;
  switch (frame.kind) {
    case kData:
      messageType = frame.type;
      payload.swap(frame.payload);
      return CQiError();
    case kAbort:
      return AbortReceived(frame, FX_HERE);
    case kGoodbye:
      m_broken = true;
      return CQiError(ECONNRESET, "peer disconnected", FX_HERE);
    default:
      m_broken = true;
      return CQiError(EPROTO, "unexpected frame kind " + std::to_string(frame.kind), FX_HERE);
  }
}

CQiError CZuNetwork::AbortConnection(const zusStatus& status, int timeout) {
  bool timedOut = false;
  CQiError err;
  if (isConnected() && !m_broken) {
    err = SendFrame(kAbort, 0, EncodeStatus(status), DeadlineFor(timeout), timedOut, FX_HERE);
  } else if (!isConnected()) {
    err = CQiError(ENOTCONN, "not connected", FX_HERE);
  }
  CloseSocket();
  return err;
}

CQiError CZuNetwork::Disconnect(int timeout, bool& timedOut) {
  timedOut = false;
  if (m_fd < 0) return CQiError(ENOTCONN, "not connected", FX_HERE);
  if (m_listening) {
    CloseSocket();
    return CQiError();
  }
  const int64_t deadline = DeadlineFor(timeout);
  CQiError err;
  if (!m_broken) err = SendFrame(kGoodbye, 0, std::string(), deadline, timedOut, FX_HERE);
  if (err.Success()) {
    shutdown(m_fd, SHUT_WR);
    // Drain until the peer closes its side, so that it has read everything before we go.
    char scratch[4096];
    for (;;) {
      ssize_t n = recv(m_fd, scratch, sizeof scratch, 0);
      if (n > 0) continue;
      if (n == 0 || (n < 0 && errno == ECONNRESET)) break;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        err = FXErrorUtil::ErrorErrNo(FX_HERE, errno, "recv failed: %s", strerror(errno));
        break;
      }
      int rc = WaitFor(m_fd, POLLIN, deadline);
      if (rc == ETIMEDOUT) {
        timedOut = true;
        err = CQiError(ETIMEDOUT, "peer did not close the connection in time", FX_HERE);
        break;
      }
      if (rc != 0) {
        err = FXErrorUtil::ErrorErrNo(FX_HERE, rc, "poll failed: %s", strerror(rc));
        break;
      }
    }
  }
  CloseSocket();
  return err;
}
