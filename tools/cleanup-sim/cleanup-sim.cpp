// cleanup-sim: stand-in for the agent's clean-up executable in clean-up mode.
//
//   ZaVivArize CLONECLEANUP -j N -ins N -hn HOST -cl N -cn CLIENT -at N -ohome HOME
//              -osid SID -ouser USER -auxInsId N -spath PATH -parentServiceName NAME
//
// It connects back to the service NAME over the platform's messaging, attaches, receives one
// message, checks that it is the snapshot message (type 0x200003D2, eight zero header bytes,
// a well-formed XDR body) and records what it got; then it exits with the status the test
// chose. Behaviour comes from the environment, which the process inherits from the test:
//
//   ZU_CLEANUP_SIM_RECORD    file the sim appends its record to (none: nothing is recorded)
//   ZU_CLEANUP_SIM_EXIT      exit status after a good exchange (default 0)
//   ZU_CLEANUP_SIM_MODE      connect (default): the exchange above
//                            never-connect: stays without connecting, then exits
//                            exit-early: exits at once, before connecting
//                            no-attach: connects but never attaches, then exits
//   ZU_CLEANUP_SIM_LINGER_MS never-connect / no-attach: how long it stays (default 30000);
//                            connect: how long it stays after the exchange (default 0)
//   ZU_CLEANUP_SIM_EXPECT    file holding the "snapshot..." record lines the sim must receive;
//                            a different snapshot makes it exit 98
//   ZU_CLEANUP_SIM_AFTER     record file of another sim: connect only once that one has
//                            recorded "connected" (waits at most 20 s), so that a test can
//                            order two processes that connect to one service
//
// The record has one line per fact, "<key> <value>", values escaped ("\\" for a backslash,
// "\n" for a line feed, "\r" for a carriage return):
//   arg <value>                  every argument, argv[0] first
//   connected <service name>
//   attached
//   message <type> <payload bytes>
//   header <hex of the header bytes>
//   snapshot.sourceVolume <v>    snapshot.snapVolume <v>    snapshot.mountPoint <v>
//   snapshot.snapId <n>          snapshot.creationTime <n>
//   snapshot.metadata <type> <data>   one per entry, in order
//   error <text>                 what went wrong
//   exit <status>
//
// Exit statuses of its own: 97 bad command line, 98 snapshot other than expected, 99 the
// exchange failed or the message was not the snapshot message.

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Network.h"
#include "platform/Snapshot.h"

namespace {

constexpr uint32_t kSnapMessageType = 0x200003D2;
constexpr int kNetTimeout = 600;

std::string g_record;

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c; break;
        }
    }
    return out;
}

// Appends one line to the record; each line is one write so that a test reading the file
// while the sim still runs sees whole lines.
void Record(const std::string& key, const std::string& value = "") {
    if (g_record.empty()) return;
    const int fd = open(g_record.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::string line = value.empty() ? key + "\n" : key + " " + value + "\n";
    ssize_t ignored = write(fd, line.data(), line.size());
    (void)ignored;
    close(fd);
}

[[noreturn]] void Exit(int status) {
    Record("exit", std::to_string(status));
    _exit(status);
}

[[noreturn]] void Fail(int status, const std::string& why) {
    Record("error", Escape(why));
    Exit(status);
}

std::string Env(const char* name, const char* fallback) {
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

void SleepMs(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::vector<std::string> SnapshotLines(const SMVolSnapInfo& info) {
    std::vector<std::string> lines = {
        "snapshot.sourceVolume " + Escape(info.getSourceVolume()),
        "snapshot.snapVolume " + Escape(info.getSnapVolume()),
        "snapshot.mountPoint " + Escape(info.getMountPoint()),
        "snapshot.snapId " + std::to_string(info.getSnapId()),
        "snapshot.creationTime " + std::to_string(info.getCreationTime()),
    };
    for (auto it = info.metaDataListBegin(); it != info.metaDataListEnd(); ++it) {
        lines.push_back("snapshot.metadata " + std::to_string(it->getMetaDataType()) + " " +
                        Escape(it->getMetaData()));
    }
    return lines;
}

std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    FILE* f = fopen(path.c_str(), "re");
    if (f == nullptr) return lines;
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    fclose(f);
    return lines;
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    g_record = Env("ZU_CLEANUP_SIM_RECORD", "");
    for (int i = 0; i < argc; ++i) Record("arg", Escape(argv[i]));

    const std::string mode = Env("ZU_CLEANUP_SIM_MODE", "connect");
    const int status = atoi(Env("ZU_CLEANUP_SIM_EXIT", "0").c_str());
    const long linger = atol(Env("ZU_CLEANUP_SIM_LINGER_MS", mode == "connect" ? "0" : "30000").c_str());

    if (argc < 2 || std::strcmp(argv[1], "CLONECLEANUP") != 0) Fail(97, "not in clean-up mode");
    std::string service;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (argv[i][0] != '-') Fail(97, std::string("expected an option, got ") + argv[i]);
        if (std::strcmp(argv[i], "-parentServiceName") == 0) service = argv[i + 1];
    }
    if ((argc - 2) % 2 != 0) Fail(97, "an option without a value");
    if (service.empty()) Fail(97, "no -parentServiceName");

    if (mode == "exit-early") Exit(status);
    if (mode == "never-connect") {
        SleepMs(linger);
        Exit(status);
    }

    const std::string after = Env("ZU_CLEANUP_SIM_AFTER", "");
    if (!after.empty()) {
        bool other = false;
        for (int i = 0; i < 1000 && !other; ++i) {
            for (const std::string& line : ReadLines(after)) {
                if (line.compare(0, 10, "connected ") == 0) other = true;
            }
            if (!other) SleepMs(20);
        }
        if (!other) Fail(99, "the other process never connected");
    }

    CZuNetwork net;
    bool timedOut = false;
    CQiError err = net.Connect(service.c_str(), kNetTimeout, timedOut);
    if (err.IsError()) Fail(99, "connect: " + err.AsString());
    Record("connected", service);
    if (mode == "no-attach") {
        SleepMs(linger);
        Exit(status);
    }
    err = net.Attach(kNetTimeout, timedOut);
    if (err.IsError()) Fail(99, "attach: " + err.AsString());
    Record("attached");

    uint32_t type = 0;
    std::string payload;
    err = net.ReceiveMessage(type, payload, kNetTimeout, timedOut);
    if (err.IsError()) Fail(99, "receive: " + err.AsString());
    Record("message", std::to_string(type) + " " + std::to_string(payload.size()));
    if (type != kSnapMessageType) Fail(99, "not the snapshot message type");

    SMVolSnapInfo info;
    std::string header;
    std::string why;
    if (MMMsgSnapWrapper::decodeMessage(payload, info, &why, &header) != 0) Fail(99, "decode: " + why);
    Record("header", Hex(header));
    if (header != std::string(ZUS_SNAP_HEADER_SIZE, '\0')) Fail(99, "header bytes are not zero");
    const std::vector<std::string> lines = SnapshotLines(info);
    for (const std::string& line : lines) Record(line);

    const std::string expectPath = Env("ZU_CLEANUP_SIM_EXPECT", "");
    if (!expectPath.empty() && ReadLines(expectPath) != lines) {
        Fail(98, "snapshot differs from " + expectPath);
    }
    if (linger > 0) SleepMs(linger);
    Exit(status);
}
