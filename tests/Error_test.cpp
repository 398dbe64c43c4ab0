// CQiError, FXCodeLocation, FXErrorUtil and ZuException.
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

CQiError Inner() {
    return FXErrorUtil::ErrorErrNo(FX_HERE, 1627, "[%s] is not an RMAN log file", "x.log");
}

CQiError Outer() {
    CQiError err = Inner();
    if (err.IsError()) err.Push(FX_HERE);
    return err;
}

TEST(QiError, DefaultIsSuccess) {
    CQiError ok;
    EXPECT_TRUE(ok.Success());
    EXPECT_FALSE(ok.IsError());
    EXPECT_EQ(0, ok.GetErrorCode());
    EXPECT_EQ("Success", ok.AsString());
    EXPECT_EQ("", ok.GetMessage());
    ok.Push(FX_HERE);
    EXPECT_TRUE(ok.GetLocations().empty()) << "success carries no trail";
    EXPECT_FALSE(FXErrorUtil::IsErrNo(ok, 0));
}

TEST(QiError, ErrorsCarryCodeMessageAndTrail) {
    CQiError err = Outer();
    EXPECT_TRUE(err.IsError());
    EXPECT_EQ(1627, err.GetErrorCode());
    EXPECT_EQ("[x.log] is not an RMAN log file", err.GetMessage());
    EXPECT_EQ("[x.log] is not an RMAN log file [1627]", err.AsString());
    ASSERT_EQ(2u, err.GetLocations().size());
    EXPECT_EQ("Inner", err.GetLocations()[0].Function());
    EXPECT_EQ("Outer", err.GetLocations()[1].Function());
    EXPECT_EQ("Error_test.cpp",
              err.GetLocations()[0].File().substr(err.GetLocations()[0].File().rfind('/') + 1));
    const std::string trace = err.AsTrace();
    EXPECT_EQ(0u, trace.find("[x.log] is not an RMAN log file [1627] at Inner (Error_test.cpp:"));
    EXPECT_NE(std::string::npos, trace.find(" <- Outer (Error_test.cpp:"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(err, 1627));
    EXPECT_FALSE(FXErrorUtil::IsErrNo(err, EEXIST));
}

TEST(QiError, ZeroCodeStillReadsAsAnError) {
    CQiError err = FXErrorUtil::ErrorErrNo(FXCodeLocation("f.cpp", "fn", 3), 0, "odd");
    EXPECT_TRUE(err.IsError());
    EXPECT_EQ(-1, err.GetErrorCode());
    EXPECT_EQ("fn (f.cpp:3)", err.GetLocations().at(0).AsString());
    FXCodeLocation nulls(nullptr, nullptr, 0);
    EXPECT_EQ(" (:0)", nulls.AsString());
    EXPECT_EQ("", FXErrorUtil::ErrorErrNo(nulls, 5, nullptr).GetMessage());
}

TEST(QiError, LongMessagesAreKept) {
    const std::string path(5000, 'p');
    CQiError err = FXErrorUtil::ErrorErrNo(FX_HERE, 17, "Atleast one log backup file [%s] exists",
                                           path.c_str());
    EXPECT_EQ("Atleast one log backup file [" + path + "] exists", err.GetMessage());
}

TEST(ZuExceptionTest, CarriesItsParts) {
    try {
        throw ZuException("shutDownOracleDatabase",
                          "Failed to retrieve dTARVIKHOME from the Base registry", "x.cpp", 12, -1);
    } catch (const std::exception& e) {
        EXPECT_STREQ("Failed to retrieve dTARVIKHOME from the Base registry", e.what());
        const auto* zu = dynamic_cast<const ZuException*>(&e);
        ASSERT_NE(nullptr, zu);
        EXPECT_EQ("Failed to retrieve dTARVIKHOME from the Base registry", zu->getMessage());
        EXPECT_EQ("shutDownOracleDatabase", zu->getFunction());
        EXPECT_EQ("x.cpp", zu->getFile());
        EXPECT_EQ(12, zu->getLine());
        EXPECT_EQ(-1, zu->getCode());
    }
    ZuException empty(nullptr, "", nullptr, 0, 0);
    EXPECT_EQ("", empty.getFunction());
}

}  // namespace
