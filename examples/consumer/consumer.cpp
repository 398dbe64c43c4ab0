// A program built against an installed liboralib, outside this project: the version it was
// compiled against and the one it loaded, and the Oracle error lines of a tool's output.
#include <iostream>
#include <string>
#include <vector>

#include "oralib/OraLib.h"

#if !defined(ORALIB_VERSION_NUMBER) || ORALIB_VERSION_NUMBER < 10000
#error "liboralib 1.0 or later is needed"
#endif

int main() {
    std::cout << "compiled against liboralib " << ORALIB_VERSION_MAJOR << "." << ORALIB_VERSION_MINOR << "."
              << ORALIB_VERSION_PATCH << ", loaded " << OraLibVersion() << "\n";
    const std::string output =
        "RMAN-03009: failure of backup command on ORA_DISK_1 channel\n"
        "ORA-19502: write error on file \"/u01/fra/o1_mf.bkp\", block number 1\n"
        "ORA-27072: File I/O error\n";
    std::vector<std::string> errors;
    GetORAPrefixErrors(output, errors, false, nullptr);
    for (const std::string& e : errors) std::cout << e << "\n";
    return errors.size() == 2 && std::string(OraLibVersion()) == ORALIB_VERSION_STRING ? 0 : 1;
}
