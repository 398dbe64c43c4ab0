// The platform's configuration registry and installation facts: ZUPlatformInfo, ZUPI_Base,
// ZUPI_Focus, ZUPI_CommClient.
//
// Storage. The root folder is the environment variable ZU_REGISTRY_DIR (default
// /etc/ZuRegistry). A product instance ("focus", default "Instance001") is the folder
// <root>/<instance>/; section S of it is the folder <root>/<instance>/<S>/ holding a file
// ".properties" of lines "key value" (the key up to the first blank or tab, the value after
// the blanks that follow it). Lines that are empty, start with "#", or hold a key without a
// value are ignored. Values are written with backslash escapes so that any text survives a
// round trip: "\\" backslash, "\n" line feed, "\r" carriage return, "\t" tab, "\s" a blank at
// either end, "\xHH" any other control byte, and a value of exactly "\e" is the empty text;
// any other backslash stands for itself. The empty section name "" is the instance folder itself. A
// section name may start with "~" (dropped) and may contain "/" for nested sections; components "."
// and ".." and names with control characters are refused (reads as absent, writes fail).
//
// Writes create missing folders, lock the section (flock on "<section>/.lock") around the
// read-modify-write, and replace ".properties" atomically (temporary file, fsync, rename, then
// fsync of the folder), so readers never see a half-written file, concurrent writers of one
// section lose no key and a write that returned survives a crash. A write changes only the
// line of its key (a new key is appended, a deleted key loses all its lines); comments and
// every line a reader skips stay as they were. The new file keeps the mode of the old one (and
// its owner when the writer runs as root); a new section file is created 0640 (less with the
// umask). Only a missing file starts a section from nothing: one that is there but cannot be
// read (a symbolic link, not a regular file, over 4 MiB, unreadable) fails the write and is
// left untouched.
// Content that is not valid (binary bytes, a missing or unreadable folder or file, a file over
// 4 MiB) reads as absent; no read ever fails harder than that. A lookup reads the file once
// and costs time linear in its size.
//
// Keys this platform reads for installation and host facts (all in the focus instance; mangled
// host names come from the management database, see getClientHostNameMangled):
//   Base/dTARVIKHOME       installation directory           ZUPI_Base::getTarvikDirectory
//   Base/dTARVIKTEMPDIR    temporary directory              ZUPI_Base::getTarvikTempDirectory
//   Base/dBASEHOME         the installation's Base folder   ZUPI_Base::getHomeDirectory
//   Base/dJOBRESULTSDIR    job results directory            ZUPI_CommClient::getJobResultsDirectory
//   Base/sClientName       client name of the instance      ZUPI_Focus::getFocusClientName
//   Base/sPhysicalMachine  this machine's name              ZUPlatformInfo::getPhysicalMachine
//   Base/nPlatformType     platform type bits (default 0)   ZUPlatformInfo::getZUPlatformType
//   ClientHosts/<client>   host name of a client            ZUPlatformInfo::getClientHostName
//   EventManager/dEVLOGDIR log directory (see Log.h)
// The current focus of the process is the environment variable ZuInstanceName when it names a
// valid instance, else "Instance001".
//
// Thread safety: objects are cheap and meant to be short-lived, one per use; separate objects
// may be used on separate threads and in separate processes at once.
#pragma once

#include <list>
#include <string>

#include "platform/Export.h"

// Results of the setters that report a status (setRegInt, setRegString, delRegField).
enum ZuRegStatus {
    ZU_REG_OK = 0,
    ZU_REG_ERROR = -1,
};

class ZU_EXPORT ZUPlatformInfo {
  public:
    // Focused on the process's current instance (ZUPI_Focus::getFocus()).
    ZUPlatformInfo();
    virtual ~ZUPlatformInfo();

    // Copies the value of `key` in `section` into `buffer`, at most *size - 1 bytes plus the
    // terminator (a longer value is cut). Returns non-zero when the key exists; then *size
    // holds the value's full length. Returns 0 when it is absent or when buffer or size is
    // null or *size <= 0; the buffer is then set to "" when it can hold that.
    int getString(const char* section, const char* key, char* buffer, int* size);
    // Same into a string; *value is left alone when the key is absent.
    int getString(const char* section, const char* key, std::string* value);
    // Stores the first `size` bytes of `value` (up to its terminator; size < 0: all of it).
    // Non-zero on success, 0 on failure (null value, bad section or key, file system error).
    int setString(const char* section, const char* key, const char* value, int size);

    // Stores the decimal value of `key` in *value only when the key exists and holds a whole
    // signed 32-bit decimal number (blanks around it allowed). Returns non-zero when stored.
    int getRegInt(const char* section, const char* key, int* value);
    // Status results: ZU_REG_OK (0) on success, ZU_REG_ERROR otherwise.
    int setRegInt(const char* section, const char* key, int value);
    int setRegString(const char* section, const char* key, const char* value);
    // Deleting an absent key is success.
    int delRegField(const char* section, const char* key);

    // Reads an unsigned number (decimal, or hexadecimal with "0x") into *value. Returns
    // non-zero when the key exists and holds such a number; otherwise *value is left alone.
    int getNumber(const char* section, const char* key, unsigned long* value);

    // "~S" (or "S") -> the folder of section S in the focus instance, without a trailing
    // slash; "" for an invalid name. The folder need not exist.
    std::string expandKeyName(const char* name);

    // Focuses this object on another instance. Returns 0, or -1 (focus unchanged) for an
    // invalid instance name.
    int setFocus(const std::string& instanceName);
    const std::string& getFocus() const { return m_focus; }

    // Host name of `client` (ClientHosts/<client>) into buffer (at most size - 1 bytes plus
    // terminator; cut when longer). Non-zero when found.
    int getClientHostName(const char* client, char* buffer, int size);
    // Mangled host name of a client or host, from the management database by the one rule of
    // ZuMangledHostName (lower-case host name, "*", client name): `client` is looked up as a
    // client name; this machine's name (Base/sPhysicalMachine, any case) then stands for the
    // client of the focus instance (Base/sClientName); last it is looked up as a host name.
    // Non-zero when found; `mangled` untouched otherwise (also without a management database).
    int getClientHostNameMangled(const char* client, std::string& mangled);
    // This machine's name (Base/sPhysicalMachine), "" when not configured.
    std::string getPhysicalMachine();
    // Client names configured on this host: Base/sClientName of every instance under the root,
    // in instance-name order. Replaces the list's contents; returns the number found.
    int getClientList(std::list<std::string>& clients);
    // Base/nPlatformType, 0 when absent. Bit 0 set marks a management-server host.
    int getZUPlatformType();

    // Root folder of the registry (ZU_REGISTRY_DIR or the default).
    static std::string getRegistryRoot();

  private:
    std::string m_focus;
};

// Installation directories of the focus instance. Each returns the directory or null when it
// is not configured; the text stays valid until the same function is called again on the same
// thread (copy it).
class ZU_EXPORT ZUPI_Base {
  public:
    static const char* getTarvikDirectory();
    static const char* getTarvikTempDirectory();
    static const char* getHomeDirectory();
};

class ZU_EXPORT ZUPI_Focus {
  public:
    // The current instance of the process (see the top of this header).
    static std::string getFocus();
    // The client name of the current instance (Base/sClientName). When it is not configured:
    // with `fallbackToMachine` the physical machine name, else "".
    static std::string getFocusClientName(bool fallbackToMachine);
};

// Communication-side facts of an instance.
class ZU_EXPORT ZUPI_CommClient {
  public:
    ZUPI_CommClient();
    // Focuses this object on an instance; 0, or -1 (unchanged) for an invalid name.
    int setFocus(const std::string& instanceName);
    const std::string& getFocus() const { return m_focus; }
    // Job results directory (Base/dJOBRESULTSDIR) of the instance named `name`, or of the
    // instance whose client name is `name`, else of this object's focus. "" when not set.
    std::string getJobResultsDirectory(const std::string& name);

  private:
    std::string m_focus;
};
