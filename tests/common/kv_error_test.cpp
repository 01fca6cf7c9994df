#include "common/kv_error.h"

#include <gtest/gtest.h>

namespace {

struct Thrower {
    static constexpr int throw_line = __LINE__ + 1;
    void fail(int code) { KV_THROW(kv_format(L"Code {1} in {2}.", code, L"place")); }
};

}  // namespace

TEST(KvError, DefaultConstructedHasEmptyMessageAndUnknownPlace) {
    kv_error e;
    EXPECT_EQ(e.message(), L"");
    EXPECT_EQ(e.where(), L"Function: N/A\nFile: N/A\nLine: -1");
    EXPECT_STREQ(e.what(), "Unknown exception");
}

TEST(KvError, ThrownErrorCarriesFilledMessageAndPlace) {
    int line = Thrower::throw_line;
    try {
        Thrower().fail(42);
        FAIL() << "no throw";
    } catch (const std::exception& e) {
        // A handler that knows only std::exception sees the fixed text.
        EXPECT_STREQ(e.what(), "Unknown exception");
        const auto* kv = dynamic_cast<const kv_error*>(&e);
        ASSERT_NE(kv, nullptr);
        EXPECT_EQ(kv->message(), L"Code 42 in place.");
        std::wstring where = kv->where();
        EXPECT_EQ(where.find(L"Function: void {anonymous}::Thrower::fail(int)\n"), 0u) << where;
        EXPECT_NE(where.find(L"\nFile: kv_error_test.cpp\n"), std::wstring::npos) << where;
        EXPECT_NE(where.find(L"\nLine: " + std::to_wstring(line)), std::wstring::npos) << where;
        EXPECT_NE(where.back(), L'\n');
    }
}

TEST(KvError, CopySharesMessageAndPlace) {
    try {
        KV_THROW(L"copied");
    } catch (const kv_error& e) {
        kv_error copy = e;
        EXPECT_EQ(copy.message(), e.message());
        EXPECT_EQ(copy.where(), e.where());
        EXPECT_EQ(copy.message(), L"copied");
        EXPECT_NE(boost::get_error_info<tag_throw_line>(copy), nullptr);
    }
}

TEST(KvError, MessageWithPlaceholdersIsNeverFormattedAgain) {
    try {
        KV_THROW(std::wstring(L"{1} does not exist."));
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"{1} does not exist.");
    }
}

TEST(KvError, CatalogueLookupFallsBackToTheLiteral) {
    EXPECT_EQ(kv_text(L"There is no default audio device configured"),
              L"There is no default audio device configured");
    EXPECT_EQ(kv_format(L"{1} does not exist.", L"misc.cfg"), L"misc.cfg does not exist.");
}
