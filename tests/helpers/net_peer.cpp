// The far end of network tests: a separate process that connects to a service by name.
//   net_peer receive <service> <out>  connect, attach with a message, receive one message
//                                     and write what came (decoded snapshot included) to
//                                     <out>; then wait for the next frame and record how the
//                                     connection ended
//   net_peer cut <service>            attach by hand, then send a data frame that announces
//                                     100 payload bytes, send 10 of them and exit
//   net_peer stall <service>          attach by hand, send half a frame header and sleep
//   net_peer abort <service>          connect, attach, abort with status (7, 1234567890123, 9)
// Time-outs are in the platform's units (ZU_NET_TIMEOUT_UNIT_MS, inherited from the test).
// Exit codes: 0 done, 1 a network step failed (its text on standard error), 64 bad usage.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Messages.h"
#include "platform/Network.h"
#include "platform/Snapshot.h"

namespace {

const int kTimeout = 600;

int Fail(const char* step, const CQiError& err) {
  fprintf(stderr, "%s: %s\n", step, err.AsString().c_str());
  return 1;
}

void PutU32(std::string& out, uint32_t v) {
  uint32_t n = htonl(v);
  out.append(reinterpret_cast<const char*>(&n), 4);
}

std::string Header(uint32_t kind, uint32_t type, uint32_t length) {
  std::string h;
  PutU32(h, CZuNetwork::kFrameMagic);
  PutU32(h, kind);
  PutU32(h, type);
  PutU32(h, length);
  return h;
}

// Connects without the library and performs the attach by hand, so that the rest of the
// conversation can be broken on purpose. Returns the socket or -1.
int RawAttach(const char* service) {
  std::string why;
  std::string path = CZuNetwork::SocketPathFor(service, &why);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  for (int i = 0; i < 3000; ++i) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
    usleep(10000);
  }
  std::string attach = Header(CZuNetwork::kAttachRequest, 0, 0);
  if (write(fd, attach.data(), attach.size()) != static_cast<ssize_t>(attach.size())) return -1;
  char reply[16];
  size_t got = 0;
  while (got < sizeof reply) {
    ssize_t n = read(fd, reply + got, sizeof reply - got);
    if (n <= 0) return -1;
    got += static_cast<size_t>(n);
  }
  return fd;
}

int Receive(const char* service, const char* outPath) {
  CZuNetwork net;
  bool timedOut = false;
  CQiError err = net.Connect(service, kTimeout, timedOut);
  if (err.IsError()) return Fail("connect", err);
  Mdn::OracleOSCBackupScriptCache hello;
  hello.setstring(Mdn::OracleOSCBackupScriptCache::kInstanceName, 0, "ORCL");
  hello.setint64(Mdn::OracleOSCBackupScriptCache::kCachedAt, 0, 1700000000);
  err = net.Attach(kTimeout, timedOut, &hello);
  if (err.IsError()) return Fail("attach", err);
  uint32_t type = 0;
  std::string payload;
  err = net.ReceiveMessage(type, payload, kTimeout, timedOut);
  if (err.IsError()) return Fail("receive", err);
  FILE* out = fopen(outPath, "we");
  if (!out) return 1;
  fprintf(out, "type=0x%08X bytes=%zu\n", type, payload.size());
  SMVolSnapInfo info;
  std::string why, header;
  if (MMMsgSnapWrapper::decodeMessage(payload, info, &why, &header) != 0) {
    fprintf(out, "decode: %s\n", why.c_str());
  } else {
    fprintf(out, "header=%zu bytes, %s\n", header.size(),
            header == std::string(8, '\0') ? "all zero" : "not zero");
    fprintf(out, "source=%s\nsnap=%s\nmount=%s\nid=%llu\ntime=%lld\n", info.getSourceVolume().c_str(),
            info.getSnapVolume().c_str(), info.getMountPoint().c_str(),
            static_cast<unsigned long long>(info.getSnapId()), static_cast<long long>(info.getCreationTime()));
    for (auto it = info.metaDataListBegin(); it != info.metaDataListEnd(); ++it) {
      fprintf(out, "meta %d %s\n", it->getMetaDataType(), it->getMetaData().c_str());
    }
  }
  err = net.ReceiveMessage(type, payload, kTimeout, timedOut);
  fprintf(out, "end=%ld %s\n", err.GetErrorCode(), err.GetMessage().c_str());
  fclose(out);
  return 0;
}

int Cut(const char* service) {
  int fd = RawAttach(service);
  if (fd < 0) return 1;
  std::string frame = Header(CZuNetwork::kData, 0x200003D2u, 100) + std::string(10, 'x');
  if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) return 1;
  close(fd);
  return 0;
}

int Stall(const char* service) {
  int fd = RawAttach(service);
  if (fd < 0) return 1;
  std::string half = Header(CZuNetwork::kData, 1, 4).substr(0, 8);
  if (write(fd, half.data(), half.size()) != static_cast<ssize_t>(half.size())) return 1;
  sleep(600);
  return 0;
}

int Abort(const char* service) {
  CZuNetwork net;
  bool timedOut = false;
  CQiError err = net.Connect(service, kTimeout, timedOut);
  if (err.IsError()) return Fail("connect", err);
  err = net.Attach(kTimeout, timedOut);
  if (err.IsError()) return Fail("attach", err);
  err = net.AbortConnection(zusStatus{7, 1234567890123LL, 9}, kTimeout);
  if (err.IsError()) return Fail("abort", err);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 64;
  std::string mode = argv[1];
  if (mode == "receive" && argc >= 4) return Receive(argv[2], argv[3]);
  if (mode == "cut") return Cut(argv[2]);
  if (mode == "stall") return Stall(argv[2]);
  if (mode == "abort") return Abort(argv[2]);
  return 64;
}
