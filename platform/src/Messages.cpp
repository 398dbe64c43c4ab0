/*
 * Holds messages as sets of numbered fields, each a string, a 64-bit integer, an embedded message
 * or a list of messages, checked against a per-type schema and written to and read from XML. A
 * process-wide type table keyed by (namespace, type) holds each type's schema, a creator and a
 * visibility flag. The built-in types are loaded into it on first use, the non-core ones become
 * visible only through Mdn::RegisterSubsystem, and registerType adds or replaces entries. Each
 * field accessor first passes through check, which compares the field number, tag, kind and schema
 * codes with the schema and records a refusal as the message's last error. CNMessageXml walks the
 * fields both ways, and unserialize reads into a scratch message and swaps its fields in only when
 * the whole text was accepted.
 */
#include "platform/Messages.h"

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <utility>

// One stored value: kind says which of str, num, obj or list is meaningful. The setters and the
// reader build a new Field each time, so a value does not keep members of an earlier kind.
struct CNMessageBase::Field {
    CNFieldKind kind = CNFieldKind::String;
    std::string str;
    int64_t num = 0;
    std::unique_ptr<CNMessageBase> obj;
    std::unique_ptr<CNMessageList> list;
};

// A type's name and its field definitions by number. When open is set, a message may also hold
// undeclared fields of any number and kind, which a closed schema refuses.
struct CNMessageBase::Schema {
    std::string name;
    bool open = false;
    std::map<int, CNFieldDef> fields;
};

namespace {

using Creator = std::function<std::unique_ptr<CNMessageBase>()>;

// The table's row for one type: the schema shared by messages built from it, the function that
// makes a new instance (the typed class for built-ins), and whether create, fromText and the (ns,
// type) constructor may find it.
struct TypeEntry {
    std::shared_ptr<const void> schema;  // CNMessageBase::Schema, kept opaque here
    Creator creator;
    bool visible = false;  // creatable by number (create, fromText, CNMessageBase(ns, type))
};

// Message nesting deeper than this is refused: the reader recurses per level, and no message of
// the platform comes near it.
constexpr int kMaxDepth = 32;

// Also gives the XML element name of a field of that kind, so it must stay the inverse of
// KindFromName; "?" comes only from a value outside the enum.
const char* KindName(CNFieldKind k) {
    switch (k) {
        case CNFieldKind::String:
            return "string";
        case CNFieldKind::Int64:
            return "int64";
        case CNFieldKind::Object:
            return "object";
        case CNFieldKind::List:
            return "list";
    }
    return "?";
}

// The match is exact and case-sensitive: "Int64" is not a kind, and the reader then refuses the
// element.
bool KindFromName(const char* name, CNFieldKind* k) {
    static const std::pair<const char*, CNFieldKind> kinds[] = {{"string", CNFieldKind::String},
                                                                {"int64", CNFieldKind::Int64},
                                                                {"object", CNFieldKind::Object},
                                                                {"list", CNFieldKind::List}};
    for (const auto& e : kinds) {
        if (std::string(name) == e.first) {
            *k = e.second;
            return true;
        }
    }
    return false;
}

// The form used in error texts: namespace 3 and type 7 give "3/7".
std::string TypeText(int ns, int type) {
    return std::to_string(ns) + "/" + std::to_string(type);
}

// Whole-text decimal parse: no blanks, no trailing garbage, no overflow.
bool ParseI64(const char* s, int64_t* out) {
    // strtoll itself would skip a leading blank and take a '+', so those are refused here first. A
    // missing pugixml attribute reads as "" and fails on the empty check. errno catches overflow,
    // and end must reach the terminator, so "12x" and "99999999999999999999" both fail.
    if (s == nullptr || *s == '\0' || *s == ' ' || *s == '+') return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || end == s || *end != '\0') return false;
    *out = v;
    return true;
}

bool ParseInt(const char* s, int* out) {
    int64_t v = 0;
    // Adds the 32-bit range: "3000000000" parses as a 64-bit number but is refused here.
    if (!ParseI64(s, &v) || v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

// The type table. Built-in types are always present so that typed messages can create their
// embedded objects; the agent subsystem's types become visible for creation by number only once
// it registers.
class CNTypeTable {
  public:
    // The first call also runs the constructor, which loads the built-in types. Function-local
    // static initialization makes that happen once, even when first calls are concurrent.
    static CNTypeTable& get() {
        static CNTypeTable* table = new CNTypeTable();  // never destroyed: used from static dtors
        return *table;
    }

    // Replaces any entry already there, built-in ones included. Messages made earlier keep the
    // schema they hold, since each keeps its own shared_ptr to it.
    void put(int ns, int type, std::shared_ptr<const CNMessageBase::Schema> schema, Creator c,
             bool visible) {
        std::lock_guard<std::mutex> lock(m_mu);
        TypeEntry& e = m_types[{ns, type}];
        e.schema = std::move(schema);
        e.creator = std::move(c);
        e.visible = visible;
    }
    // A type not in the table is ignored, and calling this again for a type that is already
    // visible changes nothing.
    void setVisible(int ns, int type) {
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_types.find({ns, type});
        if (it != m_types.end()) it->second.visible = true;
    }
    // The entry of a type; any=false only returns visible ones.
    bool find(int ns, int type, bool any, TypeEntry* out) {
        // The entry is copied out under the lock, so the caller can run its creator and use its
        // schema after the lock is released, even if put replaces the entry meanwhile.
        std::lock_guard<std::mutex> lock(m_mu);
        auto it = m_types.find({ns, type});
        if (it == m_types.end() || (!any && !it->second.visible)) return false;
        *out = it->second;
        return true;
    }

  private:
    CNTypeTable();
    std::mutex m_mu;
    // Keyed by (namespace, type); the mutex guards every read and write of it.
    std::map<std::pair<int, int>, TypeEntry> m_types;
};

namespace {

// A string getter returns a reference. This string is never freed and is handed out for unset or
// refused fields, so that reference stays valid however long the caller keeps it.
const std::string& EmptyString() {
    static const std::string* empty = new std::string();
    return *empty;
}

}  // namespace

// ---- CNMessageList -------------------------------------------------------------------------

CNMessageList::CNMessageList(int elemNamespace, int elemType)
    : m_ns(elemNamespace), m_type(elemType) {}
// Items are owned through unique_ptr and are destroyed with the list.
CNMessageList::~CNMessageList() = default;

// An index past the end gives nullptr rather than throwing.
CNMessageBase* CNMessageList::get(size_t i) {
    return i < m_items.size() ? m_items[i].get() : nullptr;
}
const CNMessageBase* CNMessageList::get(size_t i) const {
    return i < m_items.size() ? m_items[i].get() : nullptr;
}

// A list of undeclared element type (0/0, as made for an undeclared field) cannot create items.
// Items of a declared type come from the table's creator at any visibility, so a built-in gives
// its typed class. Otherwise a plain message is made, and since its type is not in the table it
// gets no schema and accepts any field.
CNMessageBase* CNMessageList::append() {
    if (m_ns == 0 && m_type == 0) return nullptr;  // no declared element type to create
    TypeEntry e;
    std::unique_ptr<CNMessageBase> item;
    if (CNTypeTable::get().find(m_ns, m_type, true, &e)) {
        item = e.creator();
    } else {
        item.reset(new CNMessageBase(m_ns, m_type));
    }
    m_items.push_back(std::move(item));
    return m_items.back().get();
}

// Returns -1 for a null item, or for a list with a declared element type, for an item of another
// type; a refused item is destroyed with the parameter. An untyped list takes items of any type.
int CNMessageList::append(std::unique_ptr<CNMessageBase> item) {
    if (!item) return -1;
    if ((m_ns != 0 || m_type != 0) && (item->getNamespace() != m_ns || item->getType() != m_type)) {
        return -1;
    }
    m_items.push_back(std::move(item));
    return 0;
}

// Destroys every item, so pointers got from get or append no longer point to live items.
void CNMessageList::clear() {
    m_items.clear();
}

// ---- CNMessageBase -------------------------------------------------------------------------

CNMessageBase::CNMessageBase(int ns, int type) : m_ns(ns), m_type(type) {
    // Only visible types get a schema here. A plain message of a type not yet registered has none,
    // so check lets any field through, while unserialize refuses it as an unknown type.
    TypeEntry e;
    if (CNTypeTable::get().find(ns, type, false, &e)) {
        m_schema = std::static_pointer_cast<const Schema>(e.schema);
    }
}

// Used by the typed classes. The table's schema is taken at any visibility, so instances of a
// table type share one schema. name and fields are read only when the table has no entry for the
// type, and fields is then dereferenced, so it must not be null.
CNMessageBase::CNMessageBase(int ns, int type, const char* name,
                             const std::vector<CNFieldDef>* fields, bool open)
    : m_ns(ns), m_type(type) {
    TypeEntry e;
    if (CNTypeTable::get().find(ns, type, true, &e)) {
        m_schema = std::static_pointer_cast<const Schema>(e.schema);
    } else {
        auto s = std::make_shared<Schema>();
        s->name = name;
        s->open = open;
        for (const CNFieldDef& d : *fields) s->fields[d.number] = d;
        m_schema = s;
    }
}

CNMessageBase::~CNMessageBase() = default;

// Empty for a message without a schema.
std::string CNMessageBase::getTypeName() const {
    return m_schema ? m_schema->name : std::string();
}

// Const so that const getters can record why they refused. Only the latest reason is kept, and it
// returns false.
bool CNMessageBase::fail(const std::string& why) const {
    m_lastError = why;
    return false;
}

// Every accessor's gate, in this order: a field number of at least 1, a tag of 0 or equal to the
// number, then the schema. It returns the field's definition, or nullptr with *ok true for an
// undeclared field that an open or absent schema lets through. A refusal sets the last error; a
// pass does not clear an earlier one.
const CNFieldDef* CNMessageBase::check(int field, int tag, long schemaId, long fieldId,
                                       CNFieldKind kind, bool* ok) const {
    *ok = false;
    // Built only when an access is refused: accessors run far more often than they fail.
    auto where = [&] {
        return "message " + (m_schema ? m_schema->name + " " : std::string()) + "(" +
               TypeText(m_ns, m_type) + ") field " + std::to_string(field);
    };
    if (field <= 0) {
        fail(where() + ": field numbers start at 1");
        return nullptr;
    }
    if (tag != 0 && tag != field) {
        fail(where() + ": tag " + std::to_string(tag) + " does not name this field");
        return nullptr;
    }
    const CNFieldDef* def = nullptr;
    if (m_schema) {
        auto it = m_schema->fields.find(field);
        if (it != m_schema->fields.end()) def = &it->second;
    }
    // An undeclared field is typed by what it already holds. In an open message with string field
    // 7 set, getint64(7) is refused, while an unset field 7 takes any kind.
    if (def == nullptr) {
        if (m_schema && !m_schema->open) {
            fail(where() + ": no such field");
            return nullptr;
        }
        auto f = m_fields.find(field);
        if (f != m_fields.end() && f->second->kind != kind) {
            fail(where() + ": holds a " + KindName(f->second->kind) + ", not a " + KindName(kind));
            return nullptr;
        }
        *ok = true;
        return nullptr;
    }
    if (def->kind != kind) {
        fail(where() + ": is a " + KindName(def->kind) + ", not a " + KindName(kind));
        return nullptr;
    }
    // A code of 0 on either side is not compared. For a field declared with schema code S and
    // field code F, calls passing (S, F), (0, 0) or (S, 0) pass, while (S, G), with G neither 0
    // nor F, is refused and the error names both pairs.
    if ((schemaId != 0 && def->schemaId != 0 && schemaId != def->schemaId) ||
        (fieldId != 0 && def->fieldId != 0 && fieldId != def->fieldId)) {
        fail(where() + ": schema codes " + std::to_string(schemaId) + "/" +
             std::to_string(fieldId) + " do not match " + std::to_string(def->schemaId) + "/" +
             std::to_string(def->fieldId));
        return nullptr;
    }
    *ok = true;
    return def;
}

// Neither isSet nor unset goes through check, so they work on any number, declared or not, and
// leave the last error alone.
bool CNMessageBase::isSet(int field) const {
    return m_fields.count(field) != 0;
}
void CNMessageBase::unset(int field) {
    m_fields.erase(field);
}
void CNMessageBase::clear() {
    m_fields.clear();
}

std::string CNMessageBase::getstring(int field, long schemaId, long fieldId) const {
    return getstringByRef(field, 0, schemaId, fieldId);
}

// The reference points into the stored Field. It dangles once the field is set again, unset or
// cleared, because each set replaces the Field. Unset and refused fields both give the shared
// empty string, and only a refusal sets the last error.
const std::string& CNMessageBase::getstringByRef(int field, int tag, long schemaId,
                                                 long fieldId) const {
    bool ok = false;
    check(field, tag, schemaId, fieldId, CNFieldKind::String, &ok);
    if (!ok) return EmptyString();
    auto it = m_fields.find(field);
    return it == m_fields.end() ? EmptyString() : it->second->str;
}

// Returns 0 on success and -1 on refusal; the old value of the field is dropped.
int CNMessageBase::setstring(int field, int tag, const std::string& value, long schemaId,
                             long fieldId) {
    bool ok = false;
    check(field, tag, schemaId, fieldId, CNFieldKind::String, &ok);
    if (!ok) return -1;
    auto f = std::make_unique<Field>();
    f->kind = CNFieldKind::String;
    f->str = value;
    m_fields[field] = std::move(f);
    return 0;
}

// Returns 0 both for an unset field and for a refused one; isSet or the last error tells them
// apart.
int64_t CNMessageBase::getint64(int field, long schemaId, long fieldId) const {
    bool ok = false;
    check(field, 0, schemaId, fieldId, CNFieldKind::Int64, &ok);
    if (!ok) return 0;
    auto it = m_fields.find(field);
    return it == m_fields.end() ? 0 : it->second->num;
}

int CNMessageBase::setint64(int field, int tag, int64_t value, long schemaId, long fieldId) {
    bool ok = false;
    check(field, tag, schemaId, fieldId, CNFieldKind::Int64, &ok);
    if (!ok) return -1;
    auto f = std::make_unique<Field>();
    f->kind = CNFieldKind::Int64;
    f->num = value;
    m_fields[field] = std::move(f);
    return 0;
}

// Returns the stored object if there is one. With create set, only a declared object field can
// make one, of its declared element type, through the table's creator at any visibility. An
// undeclared field of an open message must be filled through setobject.
CNMessageBase* CNMessageBase::getObjectAccessor(int field, int tag, long schemaId, long fieldId,
                                                bool create) {
    bool ok = false;
    const CNFieldDef* def = check(field, tag, schemaId, fieldId, CNFieldKind::Object, &ok);
    if (!ok) return nullptr;
    auto it = m_fields.find(field);
    if (it != m_fields.end()) return it->second->obj.get();
    if (!create) return nullptr;
    if (def == nullptr) {
        fail("message (" + TypeText(m_ns, m_type) + ") field " + std::to_string(field) +
             ": no declared object type to create; use setobject");
        return nullptr;
    }
    auto f = std::make_unique<Field>();
    f->kind = CNFieldKind::Object;
    TypeEntry e;
    if (CNTypeTable::get().find(def->elemNamespace, def->elemType, true, &e)) {
        f->obj = e.creator();
    } else {
        f->obj.reset(new CNMessageBase(def->elemNamespace, def->elemType));
    }
    CNMessageBase* raw = f->obj.get();
    m_fields[field] = std::move(f);
    return raw;
}

// Passes no schema codes and creates nothing: a missing object gives nullptr without setting an
// error.
const CNMessageBase* CNMessageBase::getObjectAccessor(int field) const {
    bool ok = false;
    check(field, 0, 0, 0, CNFieldKind::Object, &ok);
    if (!ok) return nullptr;
    auto it = m_fields.find(field);
    return it == m_fields.end() ? nullptr : it->second->obj.get();
}

// A declared field takes only an object of its declared (namespace, type); an undeclared field of
// an open or schemaless message takes any. The field check runs before the null test, so a refused
// field is reported even when obj is null. A refused object is destroyed with the parameter.
int CNMessageBase::setobject(int field, std::unique_ptr<CNMessageBase> obj) {
    bool ok = false;
    const CNFieldDef* def = check(field, 0, 0, 0, CNFieldKind::Object, &ok);
    if (!ok) return -1;
    if (!obj) {
        fail("setobject: no object given");
        return -1;
    }
    if (def != nullptr &&
        (obj->getNamespace() != def->elemNamespace || obj->getType() != def->elemType)) {
        fail("message (" + TypeText(m_ns, m_type) + ") field " + std::to_string(field) +
             ": takes " + TypeText(def->elemNamespace, def->elemType) + ", not " +
             TypeText(obj->getNamespace(), obj->getType()));
        return -1;
    }
    auto f = std::make_unique<Field>();
    f->kind = CNFieldKind::Object;
    f->obj = std::move(obj);
    m_fields[field] = std::move(f);
    return 0;
}

// An undeclared field gets an untyped list (0/0): its append() makes nothing, and append(item)
// takes items of any type.
CNMessageList* CNMessageBase::getlistobject(int field, int tag, long schemaId, long fieldId,
                                            bool create) {
    bool ok = false;
    const CNFieldDef* def = check(field, tag, schemaId, fieldId, CNFieldKind::List, &ok);
    if (!ok) return nullptr;
    auto it = m_fields.find(field);
    if (it != m_fields.end()) return it->second->list.get();
    if (!create) return nullptr;
    auto f = std::make_unique<Field>();
    f->kind = CNFieldKind::List;
    f->list =
        std::make_unique<CNMessageList>(def ? def->elemNamespace : 0, def ? def->elemType : 0);
    CNMessageList* raw = f->list.get();
    m_fields[field] = std::move(f);
    return raw;
}

// Creates nothing: a missing list gives nullptr without setting an error.
const CNMessageList* CNMessageBase::getlistobject(int field, int tag, long schemaId,
                                                  long fieldId) const {
    bool ok = false;
    check(field, tag, schemaId, fieldId, CNFieldKind::List, &ok);
    if (!ok) return nullptr;
    auto it = m_fields.find(field);
    return it == m_fields.end() ? nullptr : it->second->list.get();
}

namespace {

// Unlike create, this reaches types at any visibility; a pair not in the table gives a plain
// message without a schema.
std::unique_ptr<CNMessageBase> NewOfType(int ns, int type) {
    TypeEntry e;
    if (CNTypeTable::get().find(ns, type, true, &e)) return e.creator();
    return std::make_unique<CNMessageBase>(ns, type);
}

}  // namespace

// Deep copy: nested objects and list items are cloned too, each through NewOfType, so typed
// classes stay typed. The last error is not copied, and fields are copied without passing through
// check.
std::unique_ptr<CNMessageBase> CNMessageBase::clone() const {
    std::unique_ptr<CNMessageBase> copy = NewOfType(m_ns, m_type);
    // A copy whose type the table gave no schema takes the source's schema, so it keeps obeying
    // the same field rules.
    if (!copy->m_schema) copy->m_schema = m_schema;
    for (const auto& kv : m_fields) {
        auto f = std::make_unique<Field>();
        f->kind = kv.second->kind;
        f->str = kv.second->str;
        f->num = kv.second->num;
        if (kv.second->obj) f->obj = kv.second->obj->clone();
        if (kv.second->list) {
            f->list = std::make_unique<CNMessageList>(kv.second->list->elemNamespace(),
                                                      kv.second->list->elemType());
            for (const auto& item : kv.second->list->items())
                f->list->m_items.push_back(item->clone());
        }
        copy->m_fields[kv.first] = std::move(f);
    }
    return copy;
}

// ---- XML -----------------------------------------------------------------------------------

namespace {

// The root and every embedded message carry their type as ns and type attributes, which the reader
// requires.
void WriteType(pugi::xml_node node, int ns, int type) {
    node.append_attribute("ns") = ns;
    node.append_attribute("type") = type;
}

}  // namespace

// Reads and writes the message classes' private fields directly. A message becomes <CNMessage ns
// type> with one child per field, such as <string no="1">text</string>, <int64 no="2">5</int64>,
// <object no="3" ns type>…</object> or <list no="4"><item ns type>…</item></list>. Each child's
// element name is KindName of the field's kind.
class CNMessageXml {
  public:
    static void write(const CNMessageBase& msg, pugi::xml_node node) {
        for (const auto& kv : msg.m_fields) {
            const CNMessageBase::Field& f = *kv.second;
            pugi::xml_node child = node.append_child(KindName(f.kind));
            child.append_attribute("no") = kv.first;
            switch (f.kind) {
                case CNFieldKind::String:
                    // An empty string writes no text node. The reader's text().get() gives "" for
                    // it, so the value still comes back.
                    if (!f.str.empty())
                        child.append_child(pugi::node_pcdata).set_value(f.str.c_str());
                    break;
                case CNFieldKind::Int64:
                    child.text().set(static_cast<long long>(f.num));
                    break;
                case CNFieldKind::Object:
                    WriteType(child, f.obj->getNamespace(), f.obj->getType());
                    write(*f.obj, child);
                    break;
                case CNFieldKind::List:
                    for (const auto& item : f.list->items()) {
                        pugi::xml_node el = child.append_child("item");
                        WriteType(el, item->getNamespace(), item->getType());
                        write(*item, el);
                    }
                    break;
            }
        }
    }

    // Reads the fields under node into msg (which starts empty). False with *err on failure.
    static bool read(CNMessageBase& msg, pugi::xml_node node, int depth, std::string* err) {
        // depth is 0 for the root's fields and grows by one per embedded object or list item, so
        // the 33rd nested level is refused before anything under it is read.
        if (depth > kMaxDepth)
            return setErr(err, "messages nested deeper than " + std::to_string(kMaxDepth));
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            // Blank text is indentation from pretty output; any other loose text fails the
            // message.
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                if (isBlank(child.value())) continue;
                return setErr(err, "unexpected text in message " + TypeText(msg.m_ns, msg.m_type));
            }
            if (child.type() != pugi::node_element) continue;  // comments, processing instructions
            CNFieldKind kind;
            if (!KindFromName(child.name(), &kind)) {
                return setErr(err, std::string("unknown field element <") + child.name() + ">");
            }
            int no = 0;
            if (!ParseInt(child.attribute("no").value(), &no) || no <= 0) {
                return setErr(err, std::string("field element <") + child.name() +
                                       "> without a valid number: \"" +
                                       child.attribute("no").value() + "\"");
            }
            // A duplicate number fails rather than overwriting the first value.
            if (msg.m_fields.count(no) != 0) {
                return setErr(err, "field " + std::to_string(no) + " appears twice");
            }
            bool ok = false;
            // Applies the same rules as the setters, but without schema codes, which the XML does
            // not carry; the refusal text is the one check recorded.
            const CNFieldDef* def = msg.check(no, 0, 0, 0, kind, &ok);
            if (!ok) return setErr(err, msg.m_lastError);
            auto f = std::make_unique<CNMessageBase::Field>();
            f->kind = kind;
            switch (kind) {
                case CNFieldKind::String:
                    // With parse_ws_pcdata_single, a blank-only string value is kept, so "  "
                    // reads back as two blanks.
                    f->str = child.text().get();
                    break;
                case CNFieldKind::Int64:
                    // Uses the same strict parse as the attributes: " 5", "+5" and "5 " are
                    // refused.
                    if (!ParseI64(child.text().get(), &f->num)) {
                        return setErr(err, "field " + std::to_string(no) +
                                               ": not a 64-bit number: \"" + child.text().get() +
                                               "\"");
                    }
                    break;
                case CNFieldKind::Object: {
                    std::unique_ptr<CNMessageBase> obj;
                    if (!readNested(child, def, depth, &obj, err)) return false;
                    f->obj = std::move(obj);
                    break;
                }
                case CNFieldKind::List: {
                    // A field not in the schema gets an untyped list, whose items readNested
                    // creates through create.
                    f->list = std::make_unique<CNMessageList>(def ? def->elemNamespace : 0,
                                                              def ? def->elemType : 0);
                    for (pugi::xml_node el = child.first_child(); el; el = el.next_sibling()) {
                        // Only blank text between items is skipped.
                        if (el.type() == pugi::node_pcdata && isBlank(el.value())) continue;
                        if (el.type() != pugi::node_element || std::string(el.name()) != "item") {
                            return setErr(err, "list field " + std::to_string(no) +
                                                   " holds something other than <item>");
                        }
                        std::unique_ptr<CNMessageBase> obj;
                        if (!readNested(el, def, depth, &obj, err)) return false;
                        f->list->m_items.push_back(std::move(obj));
                    }
                    break;
                }
            }
            // A field is stored only once it is fully read, but fields stored earlier stay in msg
            // when a later one fails, which is why unserialize reads into a scratch message.
            msg.m_fields[no] = std::move(f);
        }
        return true;
    }

  private:
    static bool setErr(std::string* err, const std::string& why) {
        *err = why;
        return false;
    }
    // An empty string counts as blank.
    static bool isBlank(const char* s) {
        for (; *s; ++s) {
            if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
        }
        return true;
    }
    // Both attributes are required. For a declared field the type must be exactly the declared one
    // and is built at any visibility. For an undeclared field create is used, so only visible
    // types are accepted. The new message's own fields are then read one level deeper.
    static bool readNested(pugi::xml_node el, const CNFieldDef* def, int depth,
                           std::unique_ptr<CNMessageBase>* out, std::string* err) {
        int ns = 0, type = 0;
        if (!ParseInt(el.attribute("ns").value(), &ns) ||
            !ParseInt(el.attribute("type").value(), &type)) {
            return setErr(err, "embedded message without a valid type");
        }
        std::unique_ptr<CNMessageBase> obj;
        if (def != nullptr) {
            if (ns != def->elemNamespace || type != def->elemType) {
                return setErr(err, "embedded message of type " + TypeText(ns, type) + " where " +
                                       TypeText(def->elemNamespace, def->elemType) + " belongs");
            }
            obj = NewOfType(ns, type);
        } else {
            obj = CNMessageBase::create(ns, type);
            if (!obj) return setErr(err, "unknown message type " + TypeText(ns, type));
        }
        if (!read(*obj, el, depth + 1, err)) return false;
        *out = std::move(obj);
        return true;
    }
};

// Always returns 0. Pretty output indents by two spaces; raw output has no whitespace between
// elements. unserialize reads either form back.
int CNMessageBase::serialize(std::string& text, bool pretty) const {
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("CNMessage");
    WriteType(root, m_ns, m_type);
    CNMessageXml::write(*this, root);
    std::ostringstream out;
    doc.save(out, "  ", pretty ? pugi::format_indent : pugi::format_raw, pugi::encoding_utf8);
    text = out.str();
    return 0;
}

namespace {

// Blank-only text is kept when it is an element's only content (a string field of blanks), and
// line ends are left as they were: a value must come back byte for byte.
constexpr unsigned kParseFlags =
    (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;

// root points into *doc, so doc must outlive every use of root. A parse error gives pugixml's byte
// offset and description.
bool ParseRoot(const std::string& text, pugi::xml_document* doc, pugi::xml_node* root, int* ns,
               int* type, std::string* err) {
    pugi::xml_parse_result r =
        doc->load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
    if (!r) {
        *err = std::string("malformed message XML at offset ") + std::to_string(r.offset) + ": " +
               r.description();
        return false;
    }
    *root = doc->document_element();
    if (!*root || std::string(root->name()) != "CNMessage") {
        *err = "not a message: the root element must be <CNMessage>";
        return false;
    }
    if (!ParseInt(root->attribute("ns").value(), ns) ||
        !ParseInt(root->attribute("type").value(), type)) {
        *err = "message without a valid type";
        return false;
    }
    return true;
}

}  // namespace

// Needs a schema, so a plain message of a type not yet visible cannot read, and the text's type
// must equal this message's. On success every field is replaced by the text's, so fields the text
// lacks are dropped, and the last error is cleared. On failure nothing changes except the last
// error. Returns 0 or -1.
int CNMessageBase::unserialize(const std::string& text) {
    pugi::xml_document doc;
    pugi::xml_node root;
    int ns = 0, type = 0;
    std::string err;
    if (!ParseRoot(text, &doc, &root, &ns, &type, &err)) {
        fail(err);
        return -1;
    }
    if (!m_schema) {
        fail("unknown message type " + TypeText(m_ns, m_type));
        return -1;
    }
    if (ns != m_ns || type != m_type) {
        fail("message of type " + TypeText(ns, type) + " given where " + TypeText(m_ns, m_type) +
             " (" + m_schema->name + ") was expected");
        return -1;
    }
    // Read into a scratch message so that a failure leaves this one as it was.
    CNMessageBase scratch(m_ns, m_type);
    // The plain constructor finds only visible schemas. A typed instance of a type not yet visible
    // holds one that the constructor would miss, so it is copied across.
    scratch.m_schema = m_schema;
    if (!CNMessageXml::read(scratch, root, 0, &err)) {
        fail(err);
        return -1;
    }
    m_fields.swap(scratch.m_fields);
    m_lastError.clear();
    return 0;
}

// Covers visible types only and gives nullptr otherwise. A built-in gives its typed class; a type
// from registerType gives a plain message.
std::unique_ptr<CNMessageBase> CNMessageBase::create(int ns, int type) {
    TypeEntry e;
    if (!CNTypeTable::get().find(ns, type, false, &e)) return nullptr;
    return e.creator();
}

// The root is parsed once to learn the type, then unserialize parses the whole text again into the
// new message. error may be null; on failure nullptr is returned and the reason goes to *error.
std::unique_ptr<CNMessageBase> CNMessageBase::fromText(const std::string& text,
                                                       std::string* error) {
    std::string ignored;
    std::string* err = error ? error : &ignored;
    pugi::xml_document doc;
    pugi::xml_node root;
    int ns = 0, type = 0;
    if (!ParseRoot(text, &doc, &root, &ns, &type, err)) return nullptr;
    std::unique_ptr<CNMessageBase> msg = create(ns, type);
    if (!msg) {
        *err = "unknown message type " + TypeText(ns, type);
        return nullptr;
    }
    if (msg->unserialize(text) != 0) {
        *err = msg->getLastError();
        return nullptr;
    }
    return msg;
}

// The type becomes visible at once and replaces any entry with the same pair, built-ins included.
// create then makes a plain CNMessageBase rather than the typed class, and typed instances made
// later take the new schema, since the typed constructor prefers the table's. A field number given
// twice keeps its last definition.
void CNMessageBase::registerType(int ns, int type, const std::string& name,
                                 const std::vector<CNFieldDef>& fields, bool open) {
    auto s = std::make_shared<Schema>();
    s->name = name;
    s->open = open;
    for (const CNFieldDef& d : fields) s->fields[d.number] = d;
    CNTypeTable::get().put(
        ns, type, s, [ns, type] { return std::make_unique<CNMessageBase>(ns, type); }, true);
}

// True only for visible types: a built-in of the subsystem reads false until RegisterSubsystem
// runs.
bool CNMessageBase::isRegistered(int ns, int type) {
    TypeEntry e;
    return CNTypeTable::get().find(ns, type, false, &e);
}

// ---- The built-in message types ------------------------------------------------------------

namespace {

// a and b are the field's schema code and field code, with 0 meaning not checked; Obj and Lst also
// take the declared element namespace and type.
CNFieldDef Str(int no, long a = 0, long b = 0) {
    return {no, CNFieldKind::String, a, b, 0, 0};
}
CNFieldDef I64(int no, long a = 0, long b = 0) {
    return {no, CNFieldKind::Int64, a, b, 0, 0};
}
CNFieldDef Obj(int no, int ns, int type) {
    return {no, CNFieldKind::Object, 0, 0, ns, type};
}
CNFieldDef Lst(int no, int ns, int type, long a = 0, long b = 0) {
    return {no, CNFieldKind::List, a, b, ns, type};
}

struct BuiltIn {
    int ns;
    int type;
    const char* name;
    std::vector<CNFieldDef> fields;
    bool open;
    bool core;  // visible without a subsystem registering it
};

// Allocated once and never freed, like the table that reads it.
const std::vector<BuiltIn>& BuiltIns() {
    static const std::vector<BuiltIn>* types = new std::vector<BuiltIn>{
        {App::SubclientMPEntity::kNamespace,
         App::SubclientMPEntity::kType,
         "App::SubclientMPEntity",
         {I64(App::SubclientMPEntity::kSubclientId),
          I64(App::SubclientMPEntity::kMountPathId, App::SubclientMPEntity::kSchemaId, 10742169)},
         false,
         true},
        {App::DeleteSubclientToMountPathMapReq::kNamespace,
         App::DeleteSubclientToMountPathMapReq::kType,
         "App::DeleteSubclientToMountPathMapReq",
         {Lst(App::DeleteSubclientToMountPathMapReq::kEntities, App::SubclientMPEntity::kNamespace,
              App::SubclientMPEntity::kType, App::DeleteSubclientToMountPathMapReq::kSchemaId,
              12454769)},
         false,
         true},
        {App::GenericEntityResponse::kNamespace,
         App::GenericEntityResponse::kType,
         "App::GenericEntityResponse",
         {Str(App::GenericEntityResponse::kErrorText, App::GenericEntityResponse::kSchemaId,
              13334585),
          I64(App::GenericEntityResponse::kErrorCode, App::GenericEntityResponse::kSchemaId,
              10268693)},
         false,
         true},
        {Mdn::CloneEntity::kNamespace,
         Mdn::CloneEntity::kType,
         "Mdn::CloneEntity",
         {I64(Mdn::CloneEntity::kClientId), I64(Mdn::CloneEntity::kAppType),
          Str(Mdn::CloneEntity::kInstanceName), I64(Mdn::CloneEntity::kInstanceId),
          Str(Mdn::CloneEntity::kOracleHome)},
         false,
         false},
        {Mdn::OracleTestCloneMetaData::kNamespace,
         Mdn::OracleTestCloneMetaData::kType,
         "Mdn::OracleTestCloneMetaData",
         {Obj(Mdn::OracleTestCloneMetaData::kSource, Mdn::CloneEntity::kNamespace,
              Mdn::CloneEntity::kType),
          Obj(Mdn::OracleTestCloneMetaData::kDestination, Mdn::CloneEntity::kNamespace,
              Mdn::CloneEntity::kType),
          Str(Mdn::OracleTestCloneMetaData::kHostName), Str(Mdn::OracleTestCloneMetaData::kVmName),
          Str(Mdn::OracleTestCloneMetaData::kOracleUser),
          Str(Mdn::OracleTestCloneMetaData::kStagingPath),
          I64(Mdn::OracleTestCloneMetaData::kSrcInstanceId),
          I64(Mdn::OracleTestCloneMetaData::kAuxInstanceId),
          I64(Mdn::OracleTestCloneMetaData::kCleanupId)},
         false,
         false},
        {Mdn::OracleOSCBackupScriptCache::kNamespace,
         Mdn::OracleOSCBackupScriptCache::kType,
         "Mdn::OracleOSCBackupScriptCache",
         {Str(Mdn::OracleOSCBackupScriptCache::kInstanceName),
          Str(Mdn::OracleOSCBackupScriptCache::kScript),
          I64(Mdn::OracleOSCBackupScriptCache::kCachedAt)},
         true,
         false},
    };
    return *types;
}

// A pair that is not built in gives a shared empty entry with a null name and no fields.
const BuiltIn& FindBuiltIn(int ns, int type) {
    for (const BuiltIn& b : BuiltIns()) {
        if (b.ns == ns && b.type == type) return b;
    }
    static const BuiltIn none{};
    return none;
}

template <class T>
Creator MakeCreator() {
    return [] { return std::unique_ptr<CNMessageBase>(new T()); };
}

// Maps each built-in pair to its typed class. The final return covers the last built-in and any
// other pair, and the table's constructor calls this only with built-in pairs.
Creator CreatorOf(int ns, int type) {
    if (ns == App::SubclientMPEntity::kNamespace && type == App::SubclientMPEntity::kType)
        return MakeCreator<App::SubclientMPEntity>();
    if (ns == App::DeleteSubclientToMountPathMapReq::kNamespace &&
        type == App::DeleteSubclientToMountPathMapReq::kType)
        return MakeCreator<App::DeleteSubclientToMountPathMapReq>();
    if (ns == App::GenericEntityResponse::kNamespace && type == App::GenericEntityResponse::kType)
        return MakeCreator<App::GenericEntityResponse>();
    if (ns == Mdn::CloneEntity::kNamespace && type == Mdn::CloneEntity::kType)
        return MakeCreator<Mdn::CloneEntity>();
    if (ns == Mdn::OracleTestCloneMetaData::kNamespace &&
        type == Mdn::OracleTestCloneMetaData::kType)
        return MakeCreator<Mdn::OracleTestCloneMetaData>();
    return MakeCreator<Mdn::OracleOSCBackupScriptCache>();
}

}  // namespace

// Runs once, inside get(). Core types are visible at once; the others wait for RegisterSubsystem.
CNTypeTable::CNTypeTable() {
    for (const BuiltIn& b : BuiltIns()) {
        auto s = std::make_shared<CNMessageBase::Schema>();
        s->name = b.name;
        s->open = b.open;
        for (const CNFieldDef& d : b.fields) s->fields[d.number] = d;
        m_types[{b.ns, b.type}] = TypeEntry{s, CreatorOf(b.ns, b.type), b.core};
    }
}

// Each typed class's default constructor passes its built-in name, fields and open flag to the
// typed base constructor, which uses them only when the table lacks the type.
#define ZU_TYPED_MESSAGE(Class)                                                 \
    Class::Class()                                                              \
        : CNMessageBase(kNamespace, kType, FindBuiltIn(kNamespace, kType).name, \
                        &FindBuiltIn(kNamespace, kType).fields,                 \
                        FindBuiltIn(kNamespace, kType).open) {}

namespace App {
ZU_TYPED_MESSAGE(SubclientMPEntity)
ZU_TYPED_MESSAGE(DeleteSubclientToMountPathMapReq)
ZU_TYPED_MESSAGE(GenericEntityResponse)
}  // namespace App

namespace Mdn {
namespace {
constexpr int kSubsystemNamespace = 22;
}
ZU_TYPED_MESSAGE(CloneEntity)
ZU_TYPED_MESSAGE(OracleTestCloneMetaData)
ZU_TYPED_MESSAGE(OracleOSCBackupScriptCache)

int RegisterSubsystem() {
    // Makes every built-in of this namespace visible. Calling it again changes nothing, and it
    // returns 0 in every case. The schemas are already in the table, so typed instances made
    // before this call already had their fields checked.
    for (const BuiltIn& b : BuiltIns()) {
        if (b.ns == kSubsystemNamespace) CNTypeTable::get().setVisible(b.ns, b.type);
    }
    return 0;
}
}  // namespace Mdn
