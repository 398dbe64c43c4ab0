// plain-names: loads liboralib.so by its path and calls the four entry points that the library
// exports under plain C names, the way the agent's executables and the snapshot framework find
// them: by name, through dlsym, without linking the library.
//
//   plain-names LIBRARY [options]
//
// Each lookup is printed; then each call whose options are given, with what it returned and
// what that means. Exit status: 0 when every name was found and every requested call made,
// 1 when a name is missing or the library cannot be loaded, 2 on a usage error.
//
// The calls take the platform's own types (ApplicationId, SMVolSnapInfo), so the program links
// the platform library and includes its headers, but never the Oracle library's headers: the
// function types below are the ones a caller declares for itself.
#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "platform/Entities.h"
#include "platform/Messages.h"
#include "platform/Snapshot.h"

namespace {

using QualifyFn = int (*)(ApplicationId*, unsigned long, unsigned long, unsigned long);
using RacActiveFn = int (*)(ApplicationId*);
using SweepCheckFn = int (*)(unsigned long, ApplicationId*);
using ShutdownFn = int (*)(SMVolSnapInfo*, const char*);
using VersionFn = const char* (*)();

const char kUsage[] =
    "Usage: plain-names LIBRARY [options]\n"
    "\n"
    "Loads LIBRARY (liboralib.so) with dlopen, looks up CheckIfSubclientQualifyForBackup,\n"
    "CheckIfRACNodeActive, oscSweepCheck and shutDownOracleDatabase with dlsym and calls those\n"
    "whose options are given:\n"
    "  --app ID [--log-threshold N] [--disk-threshold PERCENT]\n"
    "        CheckIfSubclientQualifyForBackup for application ID (thresholds default to 0)\n"
    "  --rac-app ID          CheckIfRACNodeActive for application ID\n"
    "  --ma-client ID --sweep-app ID\n"
    "        oscSweepCheck for media agent client ID and application ID\n"
    "  --clone-id N --clone-client ID --clone-sid SID --clone-home DIR --clone-user USER\n"
    "  --clone-host HOST --source-instance ID [--source-app-type N] [--staging-path PATH]\n"
    "        shutDownOracleDatabase for a test clone: the metadata message is built from these\n"
    "        values (clean-up service OraDBCleanup.N, clone on client ID, source application\n"
    "        type N, default 22) with a one-volume snapshot\n"
    "Exit status: 0 when every name was found and every requested call made, 1 when the\n"
    "library cannot be loaded or a name is missing, 2 on a usage error.\n";

int Usage(const std::string& why) {
    std::cerr << "plain-names: " << why << "\n"
              << "Try 'plain-names --help'.\n";
    return 2;
}

// A whole decimal number without sign or blanks.
bool ParseNumber(const std::string& text, unsigned long* value) {
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *value = v;
    return true;
}

std::string QualifyMeaning(int result) {
    switch (result) {
        case -1:
            return "no decision: the instance could not be read or its database is not open in "
                   "ARCHIVELOG mode";
        case 0:
            return "no log backup needed now";
        case 1:
            return "the log threshold is reached: start a log backup";
        case 2:
            return "the space threshold is reached: start a log backup";
        default:
            return "not a documented result";
    }
}

template <typename Fn>
Fn Lookup(void* library, const char* name, bool* allFound) {
    dlerror();
    void* symbol = dlsym(library, name);
    const char* error = dlerror();
    std::string padded = name;
    padded.resize(34, ' ');
    if (error != nullptr || symbol == nullptr) {
        std::cout << "  " << padded << "not exported\n";
        *allFound = false;
        return nullptr;
    }
    std::cout << "  " << padded << "found\n";
    return reinterpret_cast<Fn>(symbol);
}

// The serialised clone metadata, as the snapshot framework hands it over.
bool BuildCloneMetaData(const std::map<std::string, std::string>& opt,
                        const std::map<std::string, unsigned long>& num, std::string* text,
                        std::string* error) {
    if (Mdn::RegisterSubsystem() != 0) {
        *error = "cannot register the agent's message types";
        return false;
    }
    Mdn::OracleTestCloneMetaData meta;
    using M = Mdn::OracleTestCloneMetaData;
    using E = Mdn::CloneEntity;
    CNMessageBase* source = meta.getObjectAccessor(M::kSource, true);
    CNMessageBase* clone = meta.getObjectAccessor(M::kDestination, true);
    const bool ok =
        source != nullptr && clone != nullptr &&
        source->setint64(E::kAppType, 0, static_cast<int64_t>(num.at("--source-app-type"))) == 0 &&
        clone->setint64(E::kClientId, 0, static_cast<int64_t>(num.at("--clone-client"))) == 0 &&
        clone->setstring(E::kInstanceName, 0, opt.at("--clone-sid")) == 0 &&
        clone->setstring(E::kOracleHome, 0, opt.at("--clone-home")) == 0 &&
        meta.setstring(M::kHostName, 0, opt.at("--clone-host")) == 0 &&
        meta.setstring(M::kVmName, 0, opt.at("--clone-host")) == 0 &&
        meta.setstring(M::kOracleUser, 0, opt.at("--clone-user")) == 0 &&
        meta.setstring(M::kStagingPath, 0,
                       opt.count("--staging-path") ? opt.at("--staging-path") : "") == 0 &&
        meta.setint64(M::kSrcInstanceId, 0, static_cast<int64_t>(num.at("--source-instance"))) ==
            0 &&
        meta.setint64(M::kAuxInstanceId, 0, 0) == 0 &&
        meta.setint64(M::kCleanupId, 0, static_cast<int64_t>(num.at("--clone-id"))) == 0 &&
        meta.serialize(*text, false) == 0;
    if (!ok) *error = "cannot build the clone metadata: " + meta.getLastError();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (args.empty() || args[0].compare(0, 2, "--") == 0)
        return Usage("the first argument is the library's path");
    const std::string libraryPath = args[0];

    const std::vector<std::string> textOptions = {"--clone-sid", "--clone-home", "--clone-user",
                                                  "--clone-host", "--staging-path"};
    const std::vector<std::string> numberOptions = {"--app",
                                                    "--log-threshold",
                                                    "--disk-threshold",
                                                    "--rac-app",
                                                    "--ma-client",
                                                    "--sweep-app",
                                                    "--clone-id",
                                                    "--clone-client",
                                                    "--source-instance",
                                                    "--source-app-type"};
    std::map<std::string, std::string> text;
    std::map<std::string, unsigned long> number = {
        {"--log-threshold", 0}, {"--disk-threshold", 0}, {"--source-app-type", ZU_APPTYPE_ORACLE}};
    std::map<std::string, bool> given;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        const bool isText =
            std::find(textOptions.begin(), textOptions.end(), name) != textOptions.end();
        const bool isNumber =
            std::find(numberOptions.begin(), numberOptions.end(), name) != numberOptions.end();
        if (!isText && !isNumber) return Usage("unknown option " + name);
        if (i + 1 >= args.size()) return Usage("option " + name + " needs a value");
        const std::string& value = args[++i];
        if (isNumber && !ParseNumber(value, &number[name])) {
            return Usage("option " + name + " needs a whole number, not '" + value + "'");
        }
        if (isText) text[name] = value;
        given[name] = true;
    }
    const bool cloneWanted = given.count("--clone-id") != 0;
    if (cloneWanted) {
        for (const char* required : {"--clone-client", "--clone-sid", "--clone-home",
                                     "--clone-user", "--clone-host", "--source-instance"}) {
            if (!given.count(required)) return Usage(std::string("--clone-id needs ") + required);
        }
    }
    if (given.count("--ma-client") != given.count("--sweep-app")) {
        return Usage("--ma-client and --sweep-app go together");
    }

    // RTLD_LOCAL: the names are reached through this handle only, as a plug-in would be.
    void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::cout << "cannot load " << libraryPath << ": " << dlerror() << "\n";
        return 1;
    }
    bool allFound = true;
    bool versionFound = true;
    std::cout << "loaded " << libraryPath;
    dlerror();
    auto version = reinterpret_cast<VersionFn>(dlsym(library, "OraLibVersion"));
    versionFound = dlerror() == nullptr && version != nullptr;
    std::cout << (versionFound ? std::string(" (liboralib ") + version() + ")" : std::string())
              << "\n";
    auto qualify = Lookup<QualifyFn>(library, "CheckIfSubclientQualifyForBackup", &allFound);
    auto racActive = Lookup<RacActiveFn>(library, "CheckIfRACNodeActive", &allFound);
    auto sweepCheck = Lookup<SweepCheckFn>(library, "oscSweepCheck", &allFound);
    auto shutdown = Lookup<ShutdownFn>(library, "shutDownOracleDatabase", &allFound);

    if (given.count("--app") && qualify) {
        ApplicationId app(number["--app"]);
        const int r = qualify(&app, number["--log-threshold"], number["--disk-threshold"], 0);
        std::cout << "CheckIfSubclientQualifyForBackup(app " << number["--app"]
                  << ", log threshold " << number["--log-threshold"] << ", disk threshold "
                  << number["--disk-threshold"] << "%) returned " << r << ": " << QualifyMeaning(r)
                  << "\n";
    }
    if (given.count("--rac-app") && racActive) {
        ApplicationId app(number["--rac-app"]);
        const int r = racActive(&app);
        std::cout
            << "CheckIfRACNodeActive(app " << number["--rac-app"] << ") returned " << r << ": "
            << (r == 1 ? "the database of this node is open"
                       : "the database of this node is not open, or the instance could not be read")
            << "\n";
    }
    if (given.count("--ma-client") && sweepCheck) {
        ApplicationId app(number["--sweep-app"]);
        const int r = sweepCheck(number["--ma-client"], &app);
        std::cout << "oscSweepCheck(media agent " << number["--ma-client"] << ", app "
                  << number["--sweep-app"] << ") returned " << r << ": "
                  << (r == 0 ? "log backups found on its mount paths, a sweep job is due"
                             : "no log backups found, no sweep job")
                  << "\n";
    }
    if (cloneWanted && shutdown) {
        std::string metadata, error;
        if (!BuildCloneMetaData(text, number, &metadata, &error)) {
            std::cout << error << "\n";
            dlclose(library);
            return 1;
        }
        SMVolSnapInfo snapshot;
        snapshot.setSourceVolume("/dev/mapper/" + text["--clone-sid"] + "-data");
        snapshot.setSnapVolume("/dev/mapper/" + text["--clone-sid"] + "-snap");
        snapshot.setMountPoint(text["--clone-home"]);
        snapshot.setSnapId(number["--clone-id"]);
        snapshot.addMetaData(SMMetaDataInfo(38, "clone " + text["--clone-sid"]));
        const int r = shutdown(&snapshot, metadata.c_str());
        std::cout << "shutDownOracleDatabase(snapshot " << number["--clone-id"] << ", clone "
                  << text["--clone-sid"] << " on client " << number["--clone-client"]
                  << ") returned " << r << ": "
                  << (r == -1 ? std::string("the clean-up could not be run")
                              : "the clean-up process ended with status " + std::to_string(r))
                  << "\n";
    }
    dlclose(library);
    return allFound ? 0 : 1;
}
