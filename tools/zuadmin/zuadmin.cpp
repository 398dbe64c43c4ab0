// zuadmin: administration of the platform's secrets and management database.
//
//   zuadmin genkey [--force] [PATH]      create the password key file (mode 0600)
//   zuadmin encrypt                      encrypt the password read from standard input
//   zuadmin set-password INSTANCE_ID     store the password read from standard input, encrypted,
//                                        as the instance's connect password
//   zuadmin init-db [PATH]               create the management database (or add what is missing)
//
// PATH defaults to the registry's value. Passwords are read from standard input only, never
// from the command line, where any user could read them in the process list; at a terminal
// the password is asked for with echo off.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Database.h"
#include "platform/Entities.h"
#include "platform/Password.h"

namespace {

#ifndef ZUADMIN_VERSION
#define ZUADMIN_VERSION "unknown"
#endif

const char kUsage[] =
    "usage: zuadmin genkey [--force] [PATH]\n"
    "       zuadmin encrypt                    (password on standard input)\n"
    "       zuadmin set-password INSTANCE_ID   (password on standard input)\n"
    "       zuadmin init-db [PATH]\n"
    "       zuadmin --version\n";

int Usage(const std::string& why) {
    if (!why.empty()) std::cerr << "zuadmin: " << why << "\n";
    std::cerr << kUsage;
    return 2;
}

int Fail(const std::string& why) {
    std::cerr << "zuadmin: " << why << "\n";
    return 1;
}

// Turns the terminal's echo off for as long as it lives, and back on (with the line end the
// user typed but did not see) when it goes.
class EchoOff {
  public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
        struct termios quiet = m_saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        m_active = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff() {
        if (m_active) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct termios m_saved {};
    bool m_active = false;
};

// One password from standard input; a single line end after it is not part of it. At a
// terminal: a prompt on standard error and one line typed with echo off.
bool ReadPassword(std::string* password, std::string* why) {
    if (::isatty(STDIN_FILENO)) {
        std::string line;
        {
            // Echo goes off before the prompt shows, so nothing typed after it is ever echoed.
            EchoOff quiet;
            std::cerr << "Password: " << std::flush;
            std::getline(std::cin, line);
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) {
            *why = "no password typed";
            return false;
        }
        *password = line;
        return true;
    }
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) {
        *why = "no password on standard input";
        return false;
    }
    if (text.find('\n') != std::string::npos || text.find('\0') != std::string::npos) {
        *why = "standard input must hold exactly one password on one line";
        return false;
    }
    *password = text;
    return true;
}

int GenKey(const std::vector<std::string>& args) {
    bool force = false;
    std::string path;
    for (const std::string& a : args) {
        if (a == "--force") {
            force = true;
        } else if (!a.empty() && a[0] == '-') {
            return Usage("unknown option " + a);
        } else if (path.empty()) {
            path = a;
        } else {
            return Usage("genkey takes one path");
        }
    }
    std::string why;
    if (path.empty() && !ZUPassword::KeyFilePath(path, &why)) return Fail(why);
    if (!ZUPassword::GenerateKeyFile(path, force, &why)) return Fail(why);
    std::cout << "key written to " << path << "\n";
    return 0;
}

int Encrypt(const std::vector<std::string>& args) {
    if (!args.empty())
        return Usage("encrypt reads the password from standard input, not arguments");
    std::string plain, why;
    if (!ReadPassword(&plain, &why)) return Fail(why);
    ZUPassword pw(0);
    std::string enc;
    if (!pw.encrypt(plain, enc)) return Fail(pw.getLastError());
    std::cout << enc << "\n";
    return 0;
}

int SetPassword(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage("set-password takes one instance id");
    char* end = nullptr;
    errno = 0;
    unsigned long long id = std::strtoull(args[0].c_str(), &end, 10);
    if (args[0].empty() || *end != '\0' || errno != 0 || id == 0 || args[0][0] == '-') {
        return Usage("not an instance id: " + args[0]);
    }
    std::string plain, why;
    if (!ReadPassword(&plain, &why)) return Fail(why);
    ZUPassword pw(0);
    std::string enc;
    if (!pw.encrypt(plain, enc)) return Fail(pw.getLastError());
    ZuDatabase db;
    if (db.openDefault(&why) != ZUDB_OK) return Fail(why);
    std::string name;
    Instance inst(static_cast<unsigned long>(id));
    if (inst.getInstanceName(name, &db) != ZUDB_OK) return Fail(inst.getLastError());
    // A new value from now on: earlier points in time keep reading the earlier password.
    ZuStatement st(db,
                   "INSERT OR REPLACE INTO instance_property (instance_id, name, value, since)"
                   " VALUES (?1, ?2, ?3, ?4)");
    st.bind(1, static_cast<int64_t>(id))
        .bind(2, std::string(ZuInstanceProperty::kConnectPassword))
        .bind(3, enc)
        .bind(4, static_cast<int64_t>(time(nullptr)));
    if (st.run() != ZUDB_OK) return Fail("cannot store the password: " + st.error());
    std::cout << "password of instance " << id << " (" << name << ") stored\n";
    return 0;
}

int InitDb(const std::vector<std::string>& args) {
    if (args.size() > 1) return Usage("init-db takes one path");
    std::string path = args.empty() ? std::string() : args[0];
    std::string why;
    if (path.empty() && ZuDatabase::DefaultPath(path, &why) != ZUDB_OK) return Fail(why);
    ZuDatabase db;
    if (db.create(path, &why) != ZUDB_OK) return Fail(why);
    std::cout << "management database ready at " << path << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage("");
    const std::string cmd = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::cout << kUsage;
        return 0;
    }
    if (cmd == "--version") {
        std::cout << "zuadmin " << ZUADMIN_VERSION << "\n";
        return 0;
    }
    if (cmd == "genkey") return GenKey(args);
    if (cmd == "encrypt") return Encrypt(args);
    if (cmd == "set-password") return SetPassword(args);
    if (cmd == "init-db") return InitDb(args);
    return Usage("unknown command " + cmd);
}
