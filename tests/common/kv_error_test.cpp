#include "common/kv_error.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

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

namespace {

// An exception that says nothing but its base class's text.
struct Silent : std::exception {};

// One whose text is a mangled type name, as some library errors give.
struct Mangled : std::exception {
    const char* what() const noexcept override { return "N5boost10wrapexceptISt13runtime_errorEE"; }
};

template <class Throw>
ExceptionReport report_of(Throw throw_it) {
    try {
        throw_it();
    } catch (...) {
        return describe_current_exception();
    }
    return {L"(nothing thrown)", L""};
}

}  // namespace

TEST(KvError, EveryExceptionIsDescribedReadably) {
    struct Case {
        const char* name;
        std::function<void()> throw_it;
        std::wstring text;
        bool has_place;
    };
    const Case cases[] = {
        {"kv_error", [] { Thrower().fail(7); }, L"Code 7 in place.", true},
        {"standard error", [] { throw std::runtime_error("disk on fire"); }, L"disk on fire", false},
        {"the base class's text only", [] { throw Silent(); }, L"(anonymous namespace)::Silent", false},
        {"a mangled name", [] { throw Mangled(); }, L"boost::wrapexcept<std::runtime_error>", false},
        {"no exception class", [] { throw 42; }, L"int", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExceptionReport report = report_of(c.throw_it);
        EXPECT_EQ(report.text, c.text);
        EXPECT_EQ(!report.where.empty(), c.has_place);
        if (c.has_place) {
            EXPECT_EQ(report.where.find(L"Function: void {anonymous}::Thrower::fail(int)"), 0u);
        }
    }
}
