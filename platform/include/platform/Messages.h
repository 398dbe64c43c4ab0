// Structured platform messages: typed fields addressed by number, embedded objects and lists of
// objects, serialised as XML.
//
// A message has a type made of two numbers (a namespace and a type within it). Registered types
// carry a schema: the kind of each field, the element type of object and list fields and, where
// the message family fixes them, the two schema codes an accessor must quote. Accessors on a
// registered type refuse fields the schema does not declare, a kind that does not match and codes
// that differ from the declared ones (codes of 0 mean "not quoted"). A message of a type nobody
// registered is open: any field of any kind may be set, but it cannot be read back from text.
//
// Failures never throw: accessors return 0/null/empty or a non-zero status and leave the reason
// in getLastError(). Objects are not thread-safe; distinct objects may be used on distinct
// threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"

class CNMessageBase;

enum class CNFieldKind { String, Int64, Object, List };

// One declared field of a registered message type.
struct ZU_EXPORT CNFieldDef {
    int number = 0;
    CNFieldKind kind = CNFieldKind::String;
    long schemaId = 0;  // codes an accessor must quote; 0 = not checked
    long fieldId = 0;
    int elemNamespace = 0;  // Object and List: the type of the embedded objects
    int elemType = 0;
};

// A list field: an ordered list of embedded messages of one type.
class ZU_EXPORT CNMessageList {
  public:
    CNMessageList(int elemNamespace, int elemType);
    ~CNMessageList();
    CNMessageList(const CNMessageList&) = delete;
    CNMessageList& operator=(const CNMessageList&) = delete;

    size_t size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    // Element i, or null when out of range.
    CNMessageBase* get(size_t i);
    const CNMessageBase* get(size_t i) const;
    const std::vector<std::unique_ptr<CNMessageBase>>& items() const { return m_items; }

    // Appends a new, empty element of the list's element type (the registered subclass when there
    // is one) and returns it; the list owns it.
    CNMessageBase* append();
    // Appends an element built by the caller; refused (non-zero, item dropped) when its type is not
    // the list's element type.
    int append(std::unique_ptr<CNMessageBase> item);
    void clear();

    int elemNamespace() const { return m_ns; }
    int elemType() const { return m_type; }

  private:
    friend class CNMessageBase;
    friend class CNMessageXml;
    int m_ns;
    int m_type;
    std::vector<std::unique_ptr<CNMessageBase>> m_items;
};

class ZU_EXPORT CNMessageBase {
  public:
    // A message of type (ns, type). When the type is registered its schema applies.
    CNMessageBase(int ns, int type);
    virtual ~CNMessageBase();
    CNMessageBase(const CNMessageBase&) = delete;
    CNMessageBase& operator=(const CNMessageBase&) = delete;

    int getNamespace() const { return m_ns; }
    int getType() const { return m_type; }
    // The registered name ("App::GenericEntityResponse"), or empty for an unregistered type.
    std::string getTypeName() const;

    // Writes the message as XML into text (replacing it). pretty=true indents. 0 on success.
    int serialize(std::string& text, bool pretty) const;
    // Replaces every field with those read from text. The text must hold a message of this very
    // type, and the type must be registered. On failure (non-zero) the message is unchanged and
    // getLastError() says why: malformed XML, another or unknown type, an undeclared field, a wrong
    // kind, a bad number.
    int unserialize(const std::string& text);

    bool isSet(int field) const;
    void unset(int field);
    void clear();

    // Strings. getstring returns a copy, getstringByRef a reference valid until the field changes
    // (a shared empty string when the field is unset or the access is refused).
    std::string getstring(int field, long schemaId = 0, long fieldId = 0) const;
    const std::string& getstringByRef(int field, int tag, long schemaId = 0,
                                      long fieldId = 0) const;
    int setstring(int field, int tag, const std::string& value, long schemaId = 0,
                  long fieldId = 0);

    // 64-bit integers; 0 when unset or refused.
    int64_t getint64(int field, long schemaId = 0, long fieldId = 0) const;
    int setint64(int field, int tag, int64_t value, long schemaId = 0, long fieldId = 0);

    // Embedded object of field `field`; with create, an empty object of the declared type is made
    // when the field is unset. Null when unset (without create) or refused. The message owns it.
    CNMessageBase* getObjectAccessor(int field, int tag = 0, long schemaId = 0, long fieldId = 0,
                                     bool create = false);
    CNMessageBase* getObjectAccessor(int field, bool create) {
        return getObjectAccessor(field, 0, 0, 0, create);
    }
    const CNMessageBase* getObjectAccessor(int field) const;
    // Stores obj (its type must be the declared one) as field `field`. 0 on success.
    int setobject(int field, std::unique_ptr<CNMessageBase> obj);

    // List of embedded objects; with create, an empty list is made when the field is unset.
    CNMessageList* getlistobject(int field, int tag, long schemaId, long fieldId, bool create);
    const CNMessageList* getlistobject(int field, int tag = 0, long schemaId = 0,
                                       long fieldId = 0) const;

    const std::string& getLastError() const { return m_lastError; }

    // A deep copy with the same dynamic type (registered subclass when there is one).
    std::unique_ptr<CNMessageBase> clone() const;

    // Creates an empty message of a registered type (the subclass), or null for an unknown type.
    static std::unique_ptr<CNMessageBase> create(int ns, int type);
    // Reads a message of whatever registered type the text holds. Null with *error set on failure.
    static std::unique_ptr<CNMessageBase> fromText(const std::string& text, std::string* error);

    // Registers a message type with its schema (fields declared by number). open=true accepts any
    // field besides the declared ones. Re-registering a type replaces its schema. Thread-safe.
    static void registerType(int ns, int type, const std::string& name,
                             const std::vector<CNFieldDef>& fields, bool open = false);
    static bool isRegistered(int ns, int type);

    struct Field;  // storage of one field (defined in the source)

  protected:
    // Subclasses of registered types: the schema travels with the class, so a typed message works
    // whether or not its family has been registered for creation by number.
    CNMessageBase(int ns, int type, const char* name, const std::vector<CNFieldDef>* fields,
                  bool open);

  private:
    friend class CNMessageXml;
    friend class CNTypeTable;
    struct Schema;
    const CNFieldDef* check(int field, int tag, long schemaId, long fieldId, CNFieldKind kind,
                            bool* ok) const;
    bool fail(const std::string& why) const;

    int m_ns;
    int m_type;
    std::shared_ptr<const Schema> m_schema;  // null: open, unregistered type
    std::map<int, std::unique_ptr<Field>> m_fields;
    mutable std::string m_lastError;
};

// ---- Message types of the management server (namespace 30) --------------------------------
// Registered at load time.
namespace App {

// (30, 2598) One subclient-to-mount-path mapping. Field 1: subclient (application) id, 64-bit,
// optional: when set only that subclient's mapping is meant. Field 2: mount path id, 64-bit.
class ZU_EXPORT SubclientMPEntity : public CNMessageBase {
  public:
    enum { kNamespace = 30, kType = 2598, kSubclientId = 1, kMountPathId = 2 };
    static constexpr long kSchemaId = 505403985;
    SubclientMPEntity();
};

// (30, 2599) Request to remove subclient-to-mount-path mappings. Field 1: list of
// SubclientMPEntity.
class ZU_EXPORT DeleteSubclientToMountPathMapReq : public CNMessageBase {
  public:
    enum { kNamespace = 30, kType = 2599, kEntities = 1 };
    static constexpr long kSchemaId = 515476101;
    DeleteSubclientToMountPathMapReq();
};

// (30, 291) Outcome of a stored procedure. Field 6: error code, 64-bit (0 = success).
// Field 2: error text.
class ZU_EXPORT GenericEntityResponse : public CNMessageBase {
  public:
    enum { kNamespace = 30, kType = 291, kErrorText = 2, kErrorCode = 6 };
    static constexpr long kSchemaId = 518941403;
    GenericEntityResponse();
};

}  // namespace App

// ---- Message types of the agent subsystem (namespace 22) ----------------------------------
// The typed classes work at any time; creation by number (CNMessageBase(22, n), create(),
// fromText()) needs Mdn::RegisterSubsystem() first.
namespace Mdn {

// Registers the agent subsystem's message types for creation by number. Idempotent,
// thread-safe; 0 on success.
ZU_EXPORT int RegisterSubsystem();

// (22, 31) An entity description embedded in the clone metadata. Field 1: client id, 64-bit.
// Field 2: application type, 64-bit. Field 3: instance name (the Oracle SID), string.
// Field 4: instance id, 64-bit. Field 5: Oracle home, string.
class ZU_EXPORT CloneEntity : public CNMessageBase {
  public:
    enum {
        kNamespace = 22,
        kType = 31,
        kClientId = 1,
        kAppType = 2,
        kInstanceName = 3,
        kInstanceId = 4,
        kOracleHome = 5
    };
    CloneEntity();
};

// (22, 194) Metadata of a test clone of a database.
class ZU_EXPORT OracleTestCloneMetaData : public CNMessageBase {
  public:
    enum {
        kNamespace = 22,
        kType = 194,
        kSource = 1,          // CloneEntity: the source application (its field 2 = app type)
        kDestination = 2,     // CloneEntity: the clone (client id, SID, Oracle home)
        kHostName = 3,        // string
        kVmName = 4,          // string
        kOracleUser = 5,      // string
        kStagingPath = 9,     // string
        kSrcInstanceId = 16,  // 64-bit
        kAuxInstanceId = 17,  // 64-bit
        kCleanupId = 28       // 64-bit: the clean-up service name's number
    };
    OracleTestCloneMetaData();
};

// (22, 195) Cache of an instance's disk log-backup scripts. Fields 1 to 3 are declared (1: the
// instance name, 2: the script text, 3: the time it was cached, 64-bit); further fields of any
// kind are accepted.
class ZU_EXPORT OracleOSCBackupScriptCache : public CNMessageBase {
  public:
    enum { kNamespace = 22, kType = 195, kInstanceName = 1, kScript = 2, kCachedAt = 3 };
    OracleOSCBackupScriptCache();
};

}  // namespace Mdn
