// bad-peer: stands in for the agent's clean-up executable (installed as
// <installation>/Modulon/ZaVivArize) but breaks the conversation on purpose, for tests of what
// the caller does with a peer that goes wrong in the middle of a message.
//
// It takes the service name that follows "-parentServiceName" on its command line, connects to
// the service's socket (retrying for up to 20 seconds while nobody listens yet) and then, by the
// environment variable ZU_BAD_PEER_MODE:
//   silent-close   closes the connection at once, before a single byte
//   half-header    writes the first 8 of the 16 header bytes of an attach request, then exits
//   half-payload   writes an attach request header that announces 100 payload bytes, sends 10
//                  of them, then exits
//   bad-magic      writes a 16-byte header with a wrong magic number, then waits (at most 20
//                  seconds) for the other side to close the connection
// Its exit status is 0 when it did what the mode says, 2 for a bad command line or mode, 3 when
// it could not connect.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/Network.h"

namespace {

std::string Header(uint32_t magic, uint32_t kind, uint32_t type, uint32_t length) {
    const uint32_t words[4] = {htonl(magic), htonl(kind), htonl(type), htonl(length)};
    return std::string(reinterpret_cast<const char*>(words), sizeof words);
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

int ConnectTo(const std::string& path) {
    const time_t end = time(nullptr) + 20;
    while (time(nullptr) <= end) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_un addr;
        std::memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
        ::close(fd);
        ::usleep(20 * 1000);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string service;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-parentServiceName") == 0) service = argv[i + 1];
    }
    const char* modeText = std::getenv("ZU_BAD_PEER_MODE");
    const std::string mode = modeText ? modeText : "";
    if (service.empty() || mode.empty()) return 2;

    std::string why;
    const std::string path = CZuNetwork::SocketPathFor(service.c_str(), &why);
    if (path.empty()) return 2;
    const int fd = ConnectTo(path);
    if (fd < 0) return 3;

    const uint32_t magic = CZuNetwork::kFrameMagic;
    const uint32_t attach = CZuNetwork::kAttachRequest;
    int status = 0;
    if (mode == "silent-close") {
        // Nothing to send.
    } else if (mode == "half-header") {
        if (!WriteAll(fd, Header(magic, attach, 0, 0).substr(0, 8))) status = 3;
    } else if (mode == "half-payload") {
        if (!WriteAll(fd, Header(magic, attach, 0, 100) + std::string(10, 'x'))) status = 3;
    } else if (mode == "bad-magic") {
        if (!WriteAll(fd, Header(0x0BADF00Du, attach, 0, 0))) status = 3;
        // Wait for the other side to give the connection up; read returns 0 or fails then. The
        // receive time-out keeps a caller that never closes from holding this process forever.
        timeval limit = {20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte;
        const time_t end = time(nullptr) + 20;
        while (time(nullptr) <= end && ::read(fd, &byte, 1) > 0) {
        }
    } else {
        status = 2;
    }
    ::close(fd);
    return status;
}
