// The log-backup database context: identifiers, the lazily created writer and reader with their
// shared error handler, the index browse request and the mode without a management server, on
// the real management database and mount-path folders of a sandbox.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Sandbox.h"
#include "oralib/DbContext.h"
#include "oralib/SimpleDbContext.h"
#include "platform/Log.h"
#include "platform/Strings.h"

namespace {

// A context whose protected state a test can set, with a FetchOscSubclient that answers as told
// and counts its calls.
class TestContext : public DbContext {
public:
    // Takes ownership of record through m_private. The default is a plain record; a TrackedRecord
    // lets a test observe its release.
    explicit TestContext(DbContextPrivate* record = new DbContextPrivate()) {
        m_private.reset(record);
    }
    // Initialize does no database work here, so identifiers come only from SetIds and the other
    // setters.
    int Initialize() override { return 0; }
    Instance* GetInstance() override { return m_instance; }
    // Counts each call and stores fetchId as the OSC subclient only when fetchResult is 0. The
    // default fetchResult of 1 makes every fetch fail, so a context that needs an OSC subclient
    // and has none set gets none.
    int FetchOscSubclient() override {
        ++fetchCalls;
        if (fetchResult == 0) SetOscSubclientId(fetchId);
        return fetchResult;
    }

    // Writes the protected identifiers directly, without any database lookup.
    void SetIds(unsigned long long subclient, unsigned long long instance, unsigned int client) {
        m_subclientId = subclient;
        m_instanceId = instance;
        m_clientId = client;
    }
    void SetZoneset(unsigned long long zoneset) { m_zonesetId = zoneset; }
    void SetOptionBits(unsigned long long bits) { m_optionBits = bits; }
    void SetBrowseOption(int option) { m_browseOption = option; }
    void SetBrowseDefaults(DbBrowseDefaults* defaults) { m_browseDefaults = defaults; }
    Instance* InstanceMember() const { return m_instance; }

    int fetchCalls = 0;
    int fetchResult = 1;
    unsigned long fetchId = 0;
};

// Browse defaults that hand back fixed values and count the from-time and option requests; to-time
// requests are not counted.
class FixedBrowseDefaults : public DbBrowseDefaults {
public:
    FixedBrowseDefaults(long long from, long long to, long long option)
        : m_from(from), m_to(to), m_option(option) {}
    int getBrowseFromTime(long long& value, void*) override {
        ++fromCalls;
        value = m_from;
        return 0;
    }
    int getBrowseToTime(long long& value, void*) override {
        value = m_to;
        return 0;
    }
    int getBrowseOption(long long& value, void*) override {
        ++optionCalls;
        value = m_option;
        return 0;
    }
    int fromCalls = 0;
    int optionCalls = 0;

private:
    long long m_from;
    long long m_to;
    long long m_option;
};

// A private record that reports its own destruction.
class TrackedRecord : public DbContextPrivate {
public:
    // destroyed must point at a flag that outlives the record; the destructor sets it.
    explicit TrackedRecord(bool* destroyed) : m_destroyed(destroyed) {}
    ~TrackedRecord() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

// The format the shared error handler logs each received error with. %s receives the error's text
// followed by its code in brackets.
const char kHandlerMessage[] = "Got error while initializing the DataServerAPI context [%s]";

class OscDbContextTest : public ::testing::Test {
protected:
    // Builds the baseline where creation succeeds: one client, an instance with a backup set, and
    // one subclient (app) mapped to a mount path on that client.
    void SetUp() override {
        ma = sb.AddClient("ma1");
        instance = sb.AddOracleInstance(oratest::OracleSetup("ORCL"));
        backupSet = sb.AddBackupSet(instance, "guid-main");
        app = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet);
        mountPath = sb.AddMountPath(ma);
        sb.MapMountPath(app, mountPath);
    }

    // Collects structured records at level -1, the level the context uses for errors.
    std::vector<std::string> Errors() const {
        std::vector<std::string> out;
        for (const ZuLogRecord& r : log.Records()) {
            if (r.channel == ZU_LOG_STRUCTURED && r.level == -1) out.push_back(r.text);
        }
        return out;
    }

    oratest::Sandbox sb;
    ZuCaptureLogSink log;
    unsigned long ma = 0, instance = 0, backupSet = 0, app = 0, mountPath = 0;
};

// A fresh context starts with zoneset 2 rather than 0. Both cache-population calls report 0
// although nothing was prepared.
TEST_F(OscDbContextTest, FreshContextStartsWithTheDocumentedValues) {
    TestContext ctx;
    EXPECT_EQ(ctx.GetZonesetId(), 2u);
    EXPECT_EQ(ctx.GetSubclientId(), 0u);
    EXPECT_EQ(ctx.GetInstanceId(), 0u);
    EXPECT_EQ(ctx.GetOSCSubClientId(), 0u);
    EXPECT_EQ(ctx.GetBackupStartTime(), 0);
    EXPECT_FALSE(ctx.IsHBOffline());
    EXPECT_FALSE(ctx.GetForceDiskDump());
    EXPECT_FALSE(ctx.IsHubnodeLessOscDiskBackupMode());
    EXPECT_FALSE(ctx.GetSearchResultPtr());
    EXPECT_EQ(ctx.GetInstance(), nullptr);
    EXPECT_EQ(ctx.PopulateContextFromOSCBackupCache(), 0);
    EXPECT_EQ(ctx.PopulateOSCBackupCacheFromContext("anything"), 0);

    ctx.SetHBOffline(true);
    ctx.SetForceDiskDump(true);
    ctx.SetBackupStartTime(1700000000);
    // SetOscSubclientId also writes the sweep object's copy, as the last check shows.
    ctx.SetOscSubclientId(77);
    EXPECT_TRUE(ctx.IsHBOffline());
    EXPECT_TRUE(ctx.GetForceDiskDump());
    EXPECT_EQ(ctx.GetBackupStartTime(), 1700000000);
    EXPECT_EQ(ctx.GetOSCSubClientId(), 77u);
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().oscSubclientId, 77u);
}

TEST_F(OscDbContextTest, SetInstanceIgnoresNullAndNeverReleasesTheEntity) {
    // On the stack: a context that deleted it would corrupt the stack and crash.
    Instance first(instance);
    Instance second(instance);
    {
        TestContext ctx;
        ctx.SetInstance(&first);
        // A null instance is ignored, which leaves the previous one in place.
        ctx.SetInstance(nullptr);
        EXPECT_EQ(ctx.GetInstance(), &first);
        ctx.SetInstance(&second);
        EXPECT_EQ(ctx.GetInstance(), &second);
    }
    std::string name;
    // first is still usable after the context is gone, so the context did not delete it.
    EXPECT_EQ(first.getInstanceName(name, nullptr), 0);
    EXPECT_EQ(name, "ORCL");
}

TEST_F(OscDbContextTest, DestructionReleasesThePrivateRecord) {
    bool destroyed = false;
    {
        TestContext ctx(new TrackedRecord(&destroyed));
        // The record is released even while the sweep object's data path cache holds a result.
        ctx.GetOscLogBackupSweepObj().dataPathCache.reset(new DataServerSearchResult());
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST_F(OscDbContextTest, WriterIsMadeForTheOwnSubclientUntilTheOscSubclientIsKnown) {
    const unsigned long other = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet, "osc");
    sb.MapMountPath(other, mountPath);
    // With no OSC subclient (0), the writer is built for the context's own subclient app; once one
    // is set, it is built for that one. Both subclients are mapped to the mount path, so either
    // construction succeeds.
    struct Case {
        unsigned long osc;
        unsigned long expected;
    } cases[] = {{0, app}, {other, other}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.osc);
        TestContext ctx;
        ctx.SetIds(app, instance, sb.ClientId());
        ctx.SetBackupStartTime(1650000000);
        ctx.SetOscSubclientId(c.osc);
        // The arguments are the writer number and flag that are read back below.
        std::unique_ptr<DBLogBackupDataWriter>& writer = ctx.GetDBLogBackupWriterPtr(3, true);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->isReady());
        EXPECT_EQ(writer->getSubclientId(), c.expected);
        EXPECT_EQ(writer->getBackupStartTime(), 1650000000);
        EXPECT_EQ(writer->getWriterNumber(), 3);
        EXPECT_TRUE(writer->getWriterFlag());
        // The reference handed out is the sweep object's own writer slot, so resetting it there
        // discards the writer.
        EXPECT_EQ(&writer, &ctx.GetOscLogBackupSweepObj().writer);
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(OscDbContextTest, WriterAndReaderAreCreatedOnceAndShareOneHandler) {
    TestContext ctx;
    ctx.SetIds(app, instance, sb.ClientId());
    // The OSC subclient is set up front, so the reader needs no fetch; the fetch count of 0 at the
    // end confirms this.
    ctx.SetOscSubclientId(app);
    DBLogBackupDataWriter* writer = ctx.GetDBLogBackupWriterPtr(1, false).get();
    ASSERT_NE(writer, nullptr);
    auto handler = ctx.GetOscLogBackupSweepObj().sharedErrorHandler;
    ASSERT_TRUE(handler);
    DBLogBackupDataReader* reader = ctx.GetDBLogBackupReaderPtr().get();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getSubclientId(), app);
    // A second construction would allocate before the first is freed: another address.
    EXPECT_EQ(ctx.GetDBLogBackupWriterPtr(2, true).get(), writer);
    // Arguments of later calls are ignored: the writer keeps number 1 from its first creation.
    EXPECT_EQ(ctx.GetDBLogBackupWriterPtr(1, false)->getWriterNumber(), 1);
    EXPECT_EQ(ctx.GetDBLogBackupReaderPtr().get(), reader);
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().sharedErrorHandler, handler);
    // The context, the writer and the reader hold the one handler.
    EXPECT_EQ(handler.use_count(), 4);
    EXPECT_EQ(ctx.fetchCalls, 0);
}

TEST_F(OscDbContextTest, ReportedErrorReleasesWriterAndReaderForGood) {
    // A subclient without a mount path: the data server reports it to the handler.
    const unsigned long bare = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet, "bare");
    TestContext ctx;
    ctx.SetIds(bare, instance, sb.ClientId());
    // Creation fails because the data server rejected the unmapped subclient. The failure leaves
    // the writer empty and puts the handler's text in m_lastError.
    EXPECT_FALSE(ctx.GetDBLogBackupWriterPtr(1, false));
    auto handler = ctx.GetOscLogBackupSweepObj().sharedErrorHandler;
    ASSERT_TRUE(handler);
    const std::string reported = handler->m_lastError;
    EXPECT_NE(reported.find("subclient " + std::to_string(bare) + " has no mount path"),
              std::string::npos)
        << reported;
    // The handler logs the failure exactly once, in kHandlerMessage's format.
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], FXString::Format(kHandlerMessage, reported.c_str()));

    // Even once the subclient is fixed, the context hands out neither writer nor reader.
    sb.MapMountPath(bare, mountPath);
    EXPECT_FALSE(ctx.GetDBLogBackupWriterPtr(1, false));
    ctx.SetOscSubclientId(bare);
    // The reader also stays absent, even though its OSC subclient is now set and it would need no
    // fetch.
    EXPECT_FALSE(ctx.GetDBLogBackupReaderPtr());
    EXPECT_EQ(handler->m_lastError, reported);
    // The handler reported nothing new: the fixed subclient constructs without error.
    EXPECT_EQ(Errors().size(), 1u);
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().sharedErrorHandler, handler);
}

TEST_F(OscDbContextTest, HandlerKeepsTheLatestErrorText) {
    // Used on its own, the handler keeps only the newest error text, formatted as the message
    // followed by the code in brackets, but it logs every error it receives.
    DbContextLogBackupErrorHandler handler;
    EXPECT_TRUE(handler.m_lastError.empty());
    CQiError first(5, "first failure", FX_HERE);
    CQiError second(7, "second failure", FX_HERE);
    handler.errorHandler(first);
    handler.errorHandler(second);
    EXPECT_EQ(handler.m_lastError, "second failure [7]");
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            FXString::Format(kHandlerMessage, "first failure [5]"),
                            FXString::Format(kHandlerMessage, "second failure [7]")}));
}

TEST_F(OscDbContextTest, ReaderWithoutOscSubclientIsNotConstructedAndSaysSoEveryTime) {
    TestContext ctx;
    ctx.SetIds(app, instance, sb.ClientId());
    ctx.fetchResult = 1;
    // Each request calls FetchOscSubclient again and logs its failure again; nothing about the
    // failure is remembered between requests.
    EXPECT_FALSE(ctx.GetDBLogBackupReaderPtr());
    EXPECT_FALSE(ctx.GetDBLogBackupReaderPtr());
    EXPECT_EQ(ctx.fetchCalls, 2);
    const std::string message = "Failed to get OSC subclient, skipping log backups on disk pieces";
    EXPECT_EQ(Errors(), (std::vector<std::string>{message, message}));
    // No construction happened, so nothing reached the handler.
    EXPECT_TRUE(ctx.GetOscLogBackupSweepObj().sharedErrorHandler->m_lastError.empty());

    // Now the fetch succeeds with app. The third request constructs the reader for app and stores
    // app as the OSC subclient.
    ctx.fetchResult = 0;
    ctx.fetchId = app;
    std::unique_ptr<DBLogBackupDataReader>& reader = ctx.GetDBLogBackupReaderPtr();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getSubclientId(), app);
    EXPECT_EQ(ctx.GetOSCSubClientId(), app);
    EXPECT_EQ(ctx.fetchCalls, 3);
}

TEST_F(OscDbContextTest, SimpleContextFindsTheOscSubclientInTheDatabase) {
    const unsigned long unmapped = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet, "c");
    const unsigned long otherInstance = sb.AddOracleInstance(oratest::OracleSetup("OTHER"));
    // A subclient of another instance mapped to the same mount path; the reader below gets app,
    // not this one.
    const unsigned long foreign = sb.AddApplication(otherInstance, ZU_APPTYPE_ORACLE, 0, "f");
    sb.MapMountPath(foreign, mountPath);

    // The context's own subclient has no mount path: the instance's mapped one is taken.
    SimpleDbContext ctx(unmapped);
    ASSERT_EQ(ctx.Initialize(), 0);
    EXPECT_EQ(ctx.GetInstanceId(), instance);
    EXPECT_EQ(ctx.GetClientId(), sb.ClientId());
    std::unique_ptr<DBLogBackupDataReader>& reader = ctx.GetDBLogBackupReaderPtr();
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->getSubclientId(), app);
    EXPECT_EQ(ctx.GetOSCSubClientId(), app);

    // Its own subclient wins once it has a mount path.
    const unsigned long later = sb.AddApplication(instance, ZU_APPTYPE_ORACLE, backupSet, "d");
    sb.MapMountPath(later, mountPath);
    SimpleDbContext own(later);
    ASSERT_EQ(own.Initialize(), 0);
    // Called directly, the fetch succeeds and picks the context's own mapped subclient over app.
    EXPECT_EQ(own.FetchOscSubclient(), 0);
    EXPECT_EQ(own.GetOSCSubClientId(), later);

    // An instance none of whose subclients has a mount path has no OSC subclient.
    const unsigned long lonelyInstance = sb.AddOracleInstance(oratest::OracleSetup("LONELY"));
    SimpleDbContext lonely(sb.AddApplication(lonelyInstance, ZU_APPTYPE_ORACLE, 0, "l"));
    ASSERT_EQ(lonely.Initialize(), 0);
    // The failed fetch logs the usual error once and leaves the OSC subclient at 0.
    EXPECT_FALSE(lonely.GetDBLogBackupReaderPtr());
    EXPECT_EQ(lonely.GetOSCSubClientId(), 0u);
    EXPECT_EQ(Errors(), std::vector<std::string>{
                            "Failed to get OSC subclient, skipping log backups on disk pieces"});

    // An unknown subclient id makes Initialize fail and leaves the instance id at 0.
    SimpleDbContext missing(987654);
    EXPECT_NE(missing.Initialize(), 0);
    EXPECT_EQ(missing.GetInstanceId(), 0u);
}

TEST_F(OscDbContextTest, HubnodeLessModeNeedsBothBitsAndAScriptCache) {
    // Hubnode-less mode needs both 0x10000 and 0x1000000000 set in the option bits, plus a script
    // cache. 0x1000010000 is exactly those two bits, and all ones also qualifies. Either bit
    // alone, or both bits without the cache, is not enough.
    struct Case {
        unsigned long long bits;
        bool cache;
        bool expected;
    } cases[] = {
        {0, false, false},
        {0x10000ULL, true, false},
        {0x1000000000ULL, true, false},
        {0x1000010000ULL, false, false},
        {0x1000010000ULL, true, true},
        {0xFFFFFFFFFFFFFFFFULL, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.bits << " cache " << c.cache);
        TestContext ctx;
        ctx.SetOptionBits(c.bits);
        if (c.cache) {
            ctx.GetOscLogBackupSweepObj().scriptCache.reset(new Mdn::OracleOSCBackupScriptCache());
        }
        EXPECT_EQ(ctx.IsHubnodeLessOscDiskBackupMode(), c.expected);
        // Disabling clears the mode in every case and also drops the script cache.
        ctx.DisableHubnodeLessModeOscDiskBackup();
        EXPECT_FALSE(ctx.IsHubnodeLessOscDiskBackupMode());
        EXPECT_FALSE(ctx.GetOscLogBackupSweepObj().scriptCache);
    }
}

TEST_F(OscDbContextTest, IndexRequestTakesIdsAndTheClientsApplicationType) {
    // A client added with AddClient's third argument true. The cases show its application type
    // becomes 80, where the plain client's is 22.
    const unsigned long rac = sb.AddClient("raccl", "raccl.example.com", true);
    // An unknown client id (4242) fails the lookup; the failure is logged and the type falls back
    // to 22.
    struct Case {
        unsigned int client;
        uint32_t appType;
        bool lookupFails;
    } cases[] = {
        {static_cast<unsigned int>(sb.ClientId()), 22, false},
        {static_cast<unsigned int>(rac), 80, false},
        {4242, 22, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.client);
        log.Clear();
        TestContext ctx;
        // The instance id 0x100000007 does not fit the request's 32-bit field, so only the low
        // half, 7, is kept.
        ctx.SetIds(app, 0x100000007ULL, c.client);
        ctx.SetZoneset(9);
        ctx.SetOscSubclientId(31);
        // Without browse defaults, the from time comes from defaultFromTime, while the option and
        // to time stay 0. The backup set id is also 0.
        ctx.GetOscLogBackupSweepObj().defaultFromTime = 1500000000;
        ctx.InitializeIndexRequestObj();
        const MdnUtilBrowse::MdnUtilBrowseRequest& rq = ctx.GetOscLogBackupSweepObj().indexRequest;
        EXPECT_TRUE(ctx.GetOscLogBackupSweepObj().indexRequestReady);
        EXPECT_EQ(rq.appType, c.appType);
        EXPECT_EQ(rq.zonesetId, 9u);
        EXPECT_EQ(rq.clientId, c.client);
        EXPECT_EQ(rq.instanceId, 7u);  // the low 32 bits
        EXPECT_EQ(rq.subclientId, 31u);
        EXPECT_EQ(rq.backupSetId, 0u);
        EXPECT_EQ(rq.browseOption, 0);
        EXPECT_EQ(rq.browseTime, 1500000000);
        EXPECT_EQ(rq.toTime, 0);
        if (c.lookupFails) {
            EXPECT_EQ(Errors(), std::vector<std::string>{
                                    "Client lookup failed  for source clientid [4242] presuming "
                                    "it as Oracle apptype"});
        } else {
            EXPECT_TRUE(Errors().empty());
        }
    }
}

TEST_F(OscDbContextTest, IndexRequestIsFilledOnceAndKeepsAPresetApplicationType) {
    TestContext ctx;
    ctx.SetIds(app, instance, 4242);  // an unknown client would log a failed lookup
    // A preset nonzero application type skips the client lookup, so the unknown client 4242 logs
    // nothing.
    ctx.GetOscLogBackupSweepObj().indexRequest.appType = 61;
    ctx.InitializeIndexRequestObj();
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.appType, 61u);
    // The OSC subclient was 0 when the request was filled, and that 0 is kept.
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.subclientId, 0u);

    ctx.SetIds(app + 1, instance + 1, 5);
    ctx.SetZoneset(12);
    ctx.SetOscSubclientId(44);
    // The second call changes nothing. The request keeps client 4242, the old instance, zoneset 2
    // and subclient 0 from the first fill.
    ctx.InitializeIndexRequestObj();
    const MdnUtilBrowse::MdnUtilBrowseRequest& rq = ctx.GetOscLogBackupSweepObj().indexRequest;
    EXPECT_EQ(rq.clientId, 4242u);
    EXPECT_EQ(rq.instanceId, instance);
    EXPECT_EQ(rq.zonesetId, 2u);
    EXPECT_EQ(rq.subclientId, 0u);
}

TEST_F(OscDbContextTest, BrowseDefaultsFillOnlyWhatTheContextLeftOpen) {
    // The defaults object is asked only for what the context left at 0: the from time when
    // defaultFromTime is 0, and the option when the browse option is 0. A negative option such as
    // -3 counts as set. In the first case both are 0, so from becomes 1600000000 and the option 6,
    // with one call each. The to time comes from the defaults in every case.
    struct Case {
        long long defaultFrom;
        int option;
        long long expectFrom;
        int32_t expectOption;
        int fromCalls;
        int optionCalls;
    } cases[] = {
        {0, 0, 1600000000, 6, 1, 1},
        {1500000000, 5, 1500000000, 5, 0, 0},
        {0, 5, 1600000000, 5, 1, 0},
        {1500000000, -3, 1500000000, -3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.defaultFrom << " " << c.option);
        FixedBrowseDefaults defaults(1600000000, 1700000000, 6);
        TestContext ctx;
        ctx.SetIds(app, instance, static_cast<unsigned int>(sb.ClientId()));
        ctx.GetOscLogBackupSweepObj().defaultFromTime = c.defaultFrom;
        ctx.SetBrowseOption(c.option);
        ctx.SetBrowseDefaults(&defaults);
        ctx.InitializeIndexRequestObj();
        const MdnUtilBrowse::MdnUtilBrowseRequest& rq = ctx.GetOscLogBackupSweepObj().indexRequest;
        EXPECT_EQ(rq.browseTime, c.expectFrom);
        EXPECT_EQ(rq.toTime, 1700000000);
        EXPECT_EQ(rq.browseOption, c.expectOption);
        EXPECT_EQ(defaults.fromCalls, c.fromCalls);
        EXPECT_EQ(defaults.optionCalls, c.optionCalls);
    }
}

TEST_F(OscDbContextTest, BrowseOptionKeepsItsLow32Bits) {
    FixedBrowseDefaults defaults(0, 0, 0x700000002LL);
    TestContext ctx;
    ctx.SetIds(app, instance, static_cast<unsigned int>(sb.ClientId()));
    ctx.SetBrowseDefaults(&defaults);
    ctx.InitializeIndexRequestObj();
    // 0x700000002 is cut to its low 32 bits, which leaves 2.
    EXPECT_EQ(ctx.GetOscLogBackupSweepObj().indexRequest.browseOption, 2);
}

}  // namespace
