// A scripted stand-in for sqlplus or rman, for tests that need exact control over how the tool's
// output arrives: how it is split into writes, zero bytes inside it, standard error, pauses,
// the exit code. Copied into an Oracle home's bin folder under the tool's name, it runs the plan
// in $ORACLE_HOME/plan, one command per line:
//   read            read standard input up to its first zero byte (or its end) and append it to
//                   $ORACLE_HOME/input
//   out TEXT        one write of TEXT to standard output (\n \t \0 \\ and \xHH are decoded)
//   err TEXT        the same to standard error
//   fill N          N bytes of filler lines on standard output
//   sleep MS        pause
//   argv            print "argv:" and each argument in brackets, then a line end
//   env NAME        print "NAME=value" (or "NAME unset") and a line end
//   id              print "uid=U gid=G groups=A,B,..." and a line end
//   exit N          end with exit code N (the plan's end is exit 0)
// Without a plan it prints "fake-tool: no plan" on standard error and exits with 90.
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::_Exit(91);
        done += static_cast<size_t>(n);
    }
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char c = text[++i];
        if (c == 'n') {
            out += '\n';
        } else if (c == 't') {
            out += '\t';
        } else if (c == '0') {
            out += '\0';
        } else if (c == 'x' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void ReadInput(const std::string& home) {
    std::string input;
    char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\0') break;
        input += c;
    }
    std::ofstream(home + "/input", std::ios::app | std::ios::binary) << input;
}

}  // namespace

int main(int argc, char** argv) {
    const char* home = std::getenv("ORACLE_HOME");
    std::ifstream plan(std::string(home ? home : ".") + "/plan");
    if (!home || !plan) {
        WriteAll(2, "fake-tool: no plan\n");
        return 90;
    }
    std::string line;
    while (std::getline(plan, line)) {
        const size_t blank = line.find(' ');
        const std::string command = line.substr(0, blank);
        const std::string arg = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (command == "read") {
            ReadInput(home);
        } else if (command == "out" || command == "err") {
            WriteAll(command == "out" ? 1 : 2, Decode(arg));
        } else if (command == "fill") {
            unsigned long long left = std::stoull(arg);
            const std::string row = std::string(79, 'F') + "\n";
            std::string chunk;
            while (chunk.size() < (1u << 16)) chunk += row;
            while (left > 0) {
                const size_t n = left < chunk.size() ? static_cast<size_t>(left) : chunk.size();
                WriteAll(1, chunk.substr(0, n));
                left -= n;
            }
        } else if (command == "sleep") {
            usleep(static_cast<useconds_t>(std::stoul(arg) * 1000));
        } else if (command == "argv") {
            std::string text = "argv:";
            for (int i = 0; i < argc; ++i) text += std::string("[") + argv[i] + "]";
            WriteAll(1, text + "\n");
        } else if (command == "env") {
            const char* value = std::getenv(arg.c_str());
            WriteAll(1, value ? arg + "=" + value + "\n" : arg + " unset\n");
        } else if (command == "id") {
            std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
            const int count = getgroups(static_cast<int>(groups.size()), groups.data());
            groups.resize(static_cast<size_t>(std::max(count, 0)));
            std::sort(groups.begin(), groups.end());
            std::string text = "uid=" + std::to_string(getuid()) + " gid=" + std::to_string(getgid()) +
                               " groups=";
            for (size_t i = 0; i < groups.size(); ++i)
                text += (i ? "," : "") + std::to_string(groups[i]);
            WriteAll(1, text + "\n");
        } else if (command == "exit") {
            return std::atoi(arg.c_str());
        }
    }
    return 0;
}
