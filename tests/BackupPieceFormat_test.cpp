// The backup piece format from the agent's registry section and the zoneset's number.

#include "oralib/BackupPieceFormat.h"

#include <string>

#include <gtest/gtest.h>

#include "Sandbox.h"
#include "platform/Log.h"

namespace {

const char kTag[] = "OraAgentBase::BackupPieceFormat";

std::string Format(int zonesetId, bool placeholder, long long jobId, const std::string& start = "caller") {
    std::string format = start;
    BackupPieceFormat(format, zonesetId, placeholder, jobId);
    return format;
}

TEST(BackupPieceFormat, DefaultFormat) {
    oratest::Sandbox sandbox;
    const unsigned long zoneset = sandbox.AddZoneset(0x2a);
    const unsigned long big = sandbox.AddZoneset(0xFEDCBA9876543210UL);
    ZuCaptureLogSink sink;
    EXPECT_EQ("2a_12345_%d_%U", Format(static_cast<int>(zoneset), false, 12345));
    EXPECT_TRUE(sink.HasText("Using default backup piece format [2a_12345_%d_%U] "));
    for (const ZuLogRecord& record : sink.Records()) EXPECT_EQ(kTag, record.tag);
    EXPECT_EQ("2a_<ZUJOBID>_%d_%U", Format(static_cast<int>(zoneset), true, 12345));
    EXPECT_EQ("2a_-77_%d_%U", Format(static_cast<int>(zoneset), false, -77));
    EXPECT_EQ("2a_9223372036854775807_%d_%U", Format(static_cast<int>(zoneset), false, 9223372036854775807LL));
    EXPECT_EQ("fedcba9876543210_-9223372036854775808_%d_%U",
              Format(static_cast<int>(big), false, -9223372036854775807LL - 1));
}

TEST(BackupPieceFormat, UnknownZonesetDropsThePrefix) {
    oratest::Sandbox sandbox;
    ZuCaptureLogSink sink;
    EXPECT_EQ("77_%d_%U", Format(424242, false, 77));
    EXPECT_TRUE(sink.HasText("Unable to get zoneset number from Kestrane call"));
    EXPECT_EQ("<ZUJOBID>_%d_%U", Format(-1, true, 77));
}

TEST(BackupPieceFormat, DisabledLeavesTheCallersText) {
    oratest::Sandbox sandbox;
    const int zoneset = static_cast<int>(sandbox.AddZoneset(5));
    struct Case {
        const char* value;
        bool disabled;
    };
    const Case cases[] = {{"yes", true}, {"Y", true}, {"y", true}, {"Yes please", true},
                          {"No", false}, {"n", false}, {"", false}, {" y", false}, {"true", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.value + "]");
        sandbox.SetRegistry("OracleAgent", "sDisableBackupPieceFormat", c.value);
        EXPECT_EQ(c.disabled ? std::string("caller") : std::string("5_9_%d_%U"), Format(zoneset, false, 9));
    }
    sandbox.DeleteRegistry("OracleAgent", "sDisableBackupPieceFormat");
    EXPECT_EQ("5_9_%d_%U", Format(zoneset, false, 9));
}

TEST(BackupPieceFormat, CustomFormat) {
    oratest::Sandbox sandbox;
    const int zoneset = static_cast<int>(sandbox.AddZoneset(5));
    sandbox.SetRegistry("OracleAgent", "sCustomBackupPieceFormat", "  %d_%s_%p_%t \t");
    ZuCaptureLogSink sink;
    EXPECT_EQ("%d_%s_%p_%t", Format(zoneset, false, 9));
    EXPECT_TRUE(sink.HasText("Using custom backup piece format [  %d_%s_%p_%t \t] "));

    // Disabled wins: the custom value is not even read.
    sandbox.SetRegistry("OracleAgent", "sDisableBackupPieceFormat", "y");
    EXPECT_EQ("caller", Format(zoneset, false, 9));

    sandbox.SetRegistry("OracleAgent", "sDisableBackupPieceFormat", "N");
    sandbox.SetRegistry("OracleAgent", "sCustomBackupPieceFormat", "");
    EXPECT_EQ("", Format(zoneset, false, 9));
}

}  // namespace
