#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// The exact numbers the sweep check passes to the accessors.
constexpr long kReqSchema = 515476101, kReqList = 12454769;
constexpr long kEntSchema = 505403985, kEntId = 10742169;
constexpr long kRespSchema = 518941403, kRespCode = 10268693, kRespText = 13334585;

// Must stay the first test of this file: registration is process-wide and cannot be undone, so
// the state "agent subsystem not registered" only exists before anything registers it.
TEST(Messages, AgentTypesNeedRegistrationForCreationByNumber) {
    ASSERT_FALSE(CNMessageBase::isRegistered(22, 194));
    Mdn::OracleTestCloneMetaData typed;
    typed.setstring(Mdn::OracleTestCloneMetaData::kVmName, 0, "vm1");
    std::string text;
    ASSERT_EQ(0, typed.serialize(text, false));

    // By number the type is unknown until the subsystem registers...
    CNMessageBase byNumber(22, 194);
    EXPECT_NE(0, byNumber.unserialize(text));
    EXPECT_EQ("unknown message type 22/194", byNumber.getLastError());
    std::string err;
    EXPECT_EQ(nullptr, CNMessageBase::fromText(text, &err));
    EXPECT_EQ("unknown message type 22/194", err);
    // ...while the typed class works at any time.
    Mdn::OracleTestCloneMetaData again;
    ASSERT_EQ(0, again.unserialize(text)) << again.getLastError();
    EXPECT_EQ("vm1", again.getstring(Mdn::OracleTestCloneMetaData::kVmName));

    ASSERT_EQ(0, Mdn::RegisterSubsystem());
    ASSERT_EQ(0, Mdn::RegisterSubsystem());  // idempotent
    CNMessageBase registered(22, 194);
    ASSERT_EQ(0, registered.unserialize(text)) << registered.getLastError();
    EXPECT_EQ("vm1", registered.getstring(Mdn::OracleTestCloneMetaData::kVmName));
    auto created = CNMessageBase::fromText(text, &err);
    ASSERT_NE(nullptr, created) << err;
    EXPECT_NE(nullptr, dynamic_cast<Mdn::OracleTestCloneMetaData*>(created.get()));
}

TEST(Messages, UnmappingRequestRoundTripsWithTheSweepCheckNumbers) {
    App::DeleteSubclientToMountPathMapReq req;
    EXPECT_EQ(nullptr, req.getlistobject(1, 1, kReqSchema, kReqList, false));
    CNMessageList* list = req.getlistobject(1, 1, kReqSchema, kReqList, true);
    ASSERT_NE(nullptr, list);
    for (int64_t id : {int64_t{7}, int64_t{-3}, int64_t{4294967301LL}}) {
        CNMessageBase* e = list->append();
        ASSERT_NE(nullptr, e);
        EXPECT_NE(nullptr, dynamic_cast<App::SubclientMPEntity*>(e));
        ASSERT_EQ(0, e->setint64(2, 2, id, kEntSchema, kEntId)) << e->getLastError();
    }
    std::string text;
    ASSERT_EQ(0, req.serialize(text, false));
    EXPECT_EQ(
        "<?xml version=\"1.0\"?><CNMessage ns=\"30\" type=\"2599\"><list no=\"1\">"
        "<item ns=\"30\" type=\"2598\"><int64 no=\"2\">7</int64></item>"
        "<item ns=\"30\" type=\"2598\"><int64 no=\"2\">-3</int64></item>"
        "<item ns=\"30\" type=\"2598\"><int64 "
        "no=\"2\">4294967301</int64></item></list></CNMessage>",
        text);

    App::DeleteSubclientToMountPathMapReq back;
    ASSERT_EQ(0, back.unserialize(text)) << back.getLastError();
    const CNMessageList* got = back.getlistobject(1, 1, kReqSchema, kReqList, false);
    ASSERT_NE(nullptr, got);
    ASSERT_EQ(3u, got->size());
    EXPECT_EQ(7, got->get(0)->getint64(2, kEntSchema, kEntId));
    EXPECT_EQ(-3, got->get(1)->getint64(2, kEntSchema, kEntId));
    EXPECT_EQ(4294967301LL, got->get(2)->getint64(2, kEntSchema, kEntId));
    EXPECT_EQ(nullptr, got->get(3));

    // Pretty output reads back the same.
    std::string pretty;
    ASSERT_EQ(0, req.serialize(pretty, true));
    EXPECT_NE(text, pretty);
    App::DeleteSubclientToMountPathMapReq fromPretty;
    ASSERT_EQ(0, fromPretty.unserialize(pretty)) << fromPretty.getLastError();
    std::string again;
    fromPretty.serialize(again, false);
    EXPECT_EQ(text, again);
}

TEST(Messages, ResponseFieldsReadWithTheirCodes) {
    const std::string text =
        "<CNMessage ns=\"30\" type=\"291\"><int64 no=\"6\">-42</int64>"
        "<string no=\"2\">mount path &lt;9&gt; busy</string></CNMessage>";
    App::GenericEntityResponse resp;
    ASSERT_EQ(0, resp.unserialize(text)) << resp.getLastError();
    EXPECT_EQ(-42, resp.getint64(6, kRespSchema, kRespCode));
    EXPECT_EQ("mount path <9> busy", resp.getstringByRef(2, 2, kRespSchema, kRespText));
    EXPECT_TRUE(resp.isSet(6));
    EXPECT_FALSE(resp.isSet(3));
}

TEST(Messages, AccessorsRefuseWhatTheSchemaDoesNotDeclare) {
    struct Case {
        const char* what;
        std::function<int(App::GenericEntityResponse&)> call;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"wrong schema id",
         [](App::GenericEntityResponse& r) { return r.setint64(6, 6, 1, 1, kRespCode); },
         "message App::GenericEntityResponse (30/291) field 6: schema codes 1/10268693 do not "
         "match "
         "518941403/10268693"},
        {"wrong field id",
         [](App::GenericEntityResponse& r) { return r.setint64(6, 6, 1, kRespSchema, kRespText); },
         "message App::GenericEntityResponse (30/291) field 6: schema codes 518941403/13334585 do "
         "not "
         "match 518941403/10268693"},
        {"tag of another field", [](App::GenericEntityResponse& r) { return r.setint64(6, 2, 1); },
         "message App::GenericEntityResponse (30/291) field 6: tag 2 does not name this field"},
        {"undeclared field", [](App::GenericEntityResponse& r) { return r.setint64(7, 7, 1); },
         "message App::GenericEntityResponse (30/291) field 7: no such field"},
        {"wrong kind", [](App::GenericEntityResponse& r) { return r.setstring(6, 6, "x"); },
         "message App::GenericEntityResponse (30/291) field 6: is a int64, not a string"},
        {"field zero", [](App::GenericEntityResponse& r) { return r.setint64(0, 0, 1); },
         "message App::GenericEntityResponse (30/291) field 0: field numbers start at 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        App::GenericEntityResponse r;
        EXPECT_NE(0, c.call(r));
        EXPECT_EQ(c.error, r.getLastError());
        EXPECT_FALSE(r.isSet(6));
        EXPECT_FALSE(r.isSet(7));
    }
    // Reads are refused the same way and yield nothing.
    App::GenericEntityResponse r;
    ASSERT_EQ(0, r.setint64(6, 6, 5, kRespSchema, kRespCode));
    EXPECT_EQ(0, r.getint64(6, kRespSchema, kRespText));
    EXPECT_EQ(5, r.getint64(6, kRespSchema, kRespCode));
    EXPECT_EQ(5, r.getint64(6));  // codes not quoted
    EXPECT_EQ("", r.getstringByRef(6, 6));
    EXPECT_EQ("message App::GenericEntityResponse (30/291) field 6: is a int64, not a string",
              r.getLastError());
}

TEST(Messages, BadTextIsRefusedAndLeavesTheMessageAsItWas) {
    // A type that may hold itself, to nest without end.
    CNMessageBase::registerType(7002, 1, "Test::Nest", {{1, CNFieldKind::Object, 0, 0, 7002, 1}});
    std::string deep = "<CNMessage ns=\"7002\" type=\"1\">";
    for (int i = 0; i < 40; ++i) deep += "<object no=\"1\" ns=\"7002\" type=\"1\">";
    struct Case {
        std::string text;
        std::string error;  // a prefix of the expected error
    };
    const std::vector<Case> cases = {
        {"", "malformed message XML at offset 0: No document element found"},
        {"<CNMessage ns=\"30\" type=\"291\">", "malformed message XML"},
        {"plain text", "malformed message XML"},
        {"<Other ns=\"30\" type=\"291\"/>", "not a message: the root element must be <CNMessage>"},
        {"<CNMessage ns=\"30\"/>", "message without a valid type"},
        {"<CNMessage ns=\"30\" type=\"2599\"/>",
         "message of type 30/2599 given where 30/291 (App::GenericEntityResponse) was expected"},
        {"<CNMessage ns=\"30\" type=\"291\"><float no=\"6\">1</float></CNMessage>",
         "unknown field element <float>"},
        {"<CNMessage ns=\"30\" type=\"291\"><int64>1</int64></CNMessage>",
         "field element <int64> without a valid number: \"\""},
        {"<CNMessage ns=\"30\" type=\"291\"><int64 no=\"6\">12a</int64></CNMessage>",
         "field 6: not a 64-bit number: \"12a\""},
        {"<CNMessage ns=\"30\" type=\"291\"><int64 "
         "no=\"6\">99999999999999999999</int64></CNMessage>",
         "field 6: not a 64-bit number: \"99999999999999999999\""},
        {"<CNMessage ns=\"30\" type=\"291\"><int64 no=\"6\"> 1</int64></CNMessage>",
         "field 6: not a 64-bit number: \" 1\""},
        {"<CNMessage ns=\"30\" type=\"291\"><int64 no=\"6\">1</int64><int64 "
         "no=\"6\">2</int64></CNMessage>",
         "field 6 appears twice"},
        {"<CNMessage ns=\"30\" type=\"291\"><int64 no=\"9\">1</int64></CNMessage>",
         "message App::GenericEntityResponse (30/291) field 9: no such field"},
        {"<CNMessage ns=\"30\" type=\"291\"><string no=\"6\">1</string></CNMessage>",
         "message App::GenericEntityResponse (30/291) field 6: is a int64, not a string"},
        {"<CNMessage ns=\"30\" type=\"291\">stray</CNMessage>",
         "unexpected text in message 30/291"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        App::GenericEntityResponse r;
        ASSERT_EQ(0, r.setint64(6, 6, 77));
        EXPECT_NE(0, r.unserialize(c.text));
        EXPECT_EQ(0u, r.getLastError().rfind(c.error, 0)) << r.getLastError();
        EXPECT_EQ(77, r.getint64(6));
    }

    // Nested content is checked too: a foreign type in a list, and nesting without end.
    App::DeleteSubclientToMountPathMapReq req;
    EXPECT_NE(0, req.unserialize("<CNMessage ns=\"30\" type=\"2599\"><list no=\"1\">"
                                 "<item ns=\"30\" type=\"291\"/></list></CNMessage>"));
    EXPECT_EQ("embedded message of type 30/291 where 30/2598 belongs", req.getLastError());
    CNMessageBase meta(7002, 1);
    EXPECT_NE(0, meta.unserialize(deep));
    EXPECT_EQ(0u, meta.getLastError().rfind("malformed message XML", 0)) << meta.getLastError();
    for (int i = 0; i < 40; ++i) deep += "</object>";
    deep += "</CNMessage>";
    EXPECT_NE(0, meta.unserialize(deep));
    EXPECT_EQ("messages nested deeper than 32", meta.getLastError());
}

TEST(Messages, CloneMetadataWithEmbeddedObjectsAndAwkwardText) {
    ASSERT_EQ(0, Mdn::RegisterSubsystem());
    using M = Mdn::OracleTestCloneMetaData;
    using E = Mdn::CloneEntity;
    const std::string awkward = "  a<b>&c \"d\" 'e'\r\n\tf  ";
    M meta;
    ASSERT_EQ(0, meta.setint64(M::kSrcInstanceId, 0, 12));
    ASSERT_EQ(0, meta.setint64(M::kCleanupId, 0, 9007199254740993LL));
    ASSERT_EQ(0, meta.setstring(M::kHostName, 0, "src.example.com"));
    ASSERT_EQ(0, meta.setstring(M::kStagingPath, 0, awkward));
    ASSERT_EQ(0, meta.setstring(M::kOracleUser, 0, "   "));
    ASSERT_EQ(0, meta.setstring(M::kVmName, 0, ""));
    CNMessageBase* src = meta.getObjectAccessor(M::kSource, true);
    ASSERT_NE(nullptr, src);
    ASSERT_EQ(0, src->setint64(E::kAppType, 0, 22));
    CNMessageBase* dst = meta.getObjectAccessor(M::kDestination, true);
    ASSERT_NE(nullptr, dst);
    ASSERT_EQ(0, dst->setint64(E::kClientId, 0, 5));
    ASSERT_EQ(0, dst->setstring(E::kInstanceName, 0, "CLONE1"));

    std::string text;
    ASSERT_EQ(0, meta.serialize(text, true));
    std::string err;
    auto back = CNMessageBase::fromText(text, &err);
    ASSERT_NE(nullptr, back) << err;
    EXPECT_EQ("Mdn::OracleTestCloneMetaData", back->getTypeName());
    EXPECT_EQ(12, back->getint64(M::kSrcInstanceId));
    EXPECT_FALSE(back->isSet(M::kAuxInstanceId));
    EXPECT_EQ(9007199254740993LL, back->getint64(M::kCleanupId));
    EXPECT_EQ(awkward, back->getstring(M::kStagingPath));
    EXPECT_EQ("   ", back->getstring(M::kOracleUser));
    EXPECT_TRUE(back->isSet(M::kVmName));
    EXPECT_EQ("", back->getstring(M::kVmName));
    const CNMessageBase* bsrc = back->getObjectAccessor(M::kSource);
    ASSERT_NE(nullptr, bsrc);
    EXPECT_EQ(22, bsrc->getint64(E::kAppType));
    EXPECT_FALSE(bsrc->isSet(E::kClientId));
    const CNMessageBase* bdst = back->getObjectAccessor(M::kDestination);
    ASSERT_NE(nullptr, bdst);
    EXPECT_EQ(5, bdst->getint64(E::kClientId));
    EXPECT_EQ("CLONE1", bdst->getstring(E::kInstanceName));
    EXPECT_FALSE(bdst->isSet(E::kOracleHome));

    // An object of the wrong type cannot be stored in a declared object field.
    EXPECT_NE(0, meta.setobject(M::kSource, std::make_unique<App::GenericEntityResponse>()));
    EXPECT_EQ("message (22/194) field 1: takes 22/31, not 30/291", meta.getLastError());
}

TEST(Messages, CloneIsDeep) {
    App::DeleteSubclientToMountPathMapReq req;
    req.getlistobject(1, 1, kReqSchema, kReqList, true)->append()->setint64(2, 2, 1);
    auto copy = req.clone();
    ASSERT_NE(nullptr, dynamic_cast<App::DeleteSubclientToMountPathMapReq*>(copy.get()));
    copy->getlistobject(1, 0, 0, 0, false)->get(0)->setint64(2, 2, 99);
    copy->getlistobject(1, 0, 0, 0, false)->append();
    EXPECT_EQ(1u, req.getlistobject(1)->size());
    EXPECT_EQ(1, req.getlistobject(1)->get(0)->getint64(2));
    EXPECT_EQ(99, copy->getlistobject(1)->get(0)->getint64(2));
}

TEST(Messages, ListsAcceptOnlyTheirElementType) {
    App::DeleteSubclientToMountPathMapReq req;
    CNMessageList* list = req.getlistobject(1, 1, 0, 0, true);
    EXPECT_NE(0, list->append(std::make_unique<App::GenericEntityResponse>()));
    EXPECT_NE(0, list->append(std::unique_ptr<CNMessageBase>()));
    EXPECT_EQ(0, list->append(std::make_unique<App::SubclientMPEntity>()));
    EXPECT_EQ(1u, list->size());
}

TEST(Messages, OpenAndUnregisteredTypes) {
    // The script cache takes fields beyond its declared ones.
    Mdn::OracleOSCBackupScriptCache cache;
    ASSERT_EQ(0, cache.setstring(Mdn::OracleOSCBackupScriptCache::kScript, 0, "run {}"));
    ASSERT_EQ(0, cache.setint64(40, 0, 3));
    EXPECT_NE(0,
              cache.setint64(Mdn::OracleOSCBackupScriptCache::kScript, 0, 1));  // declared string
    std::string text;
    cache.serialize(text, false);
    Mdn::OracleOSCBackupScriptCache back;
    ASSERT_EQ(0, back.unserialize(text)) << back.getLastError();
    EXPECT_EQ(3, back.getint64(40));
    EXPECT_EQ("run {}", back.getstring(Mdn::OracleOSCBackupScriptCache::kScript));

    // An unregistered type can be built and written, not read; once registered it can.
    CNMessageBase msg(7001, 1);
    EXPECT_EQ("", msg.getTypeName());
    ASSERT_EQ(0, msg.setstring(1, 0, "x"));
    EXPECT_NE(0, msg.setint64(1, 0, 2));  // field 1 holds a string now
    ASSERT_EQ(0, msg.serialize(text, false));
    CNMessageBase reader(7001, 1);
    EXPECT_NE(0, reader.unserialize(text));
    EXPECT_EQ("unknown message type 7001/1", reader.getLastError());
    CNMessageBase::registerType(7001, 1, "Test::Probe", {{1, CNFieldKind::String, 0, 0, 0, 0}});
    CNMessageBase registered(7001, 1);
    ASSERT_EQ(0, registered.unserialize(text)) << registered.getLastError();
    EXPECT_EQ("x", registered.getstring(1));
    EXPECT_EQ("Test::Probe", registered.getTypeName());
}

}  // namespace
