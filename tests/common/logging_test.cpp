#include "common/logging.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "platform/win32/text.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;

const std::string frame(55, '=');

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("dorvex-log-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        path = dir / "log.txt";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string raw() {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The messages of all entries, each line's time stamp checked and removed.
    std::vector<std::string> messages() {
        std::vector<std::string> out;
        std::string all = raw();
        static const std::regex stamp(R"(^\d\d/\d\d \d\d:\d\d:\d\d\.\d\d\d  )");
        std::size_t start = 0;
        while (start < all.size()) {
            std::size_t end = all.find('\n', start);
            EXPECT_NE(end, std::string::npos) << "entry without line end";
            if (end == std::string::npos) break;
            std::string line = all.substr(start, end - start);
            std::smatch m;
            EXPECT_TRUE(std::regex_search(line, m, stamp)) << line;
            out.push_back(line.substr(m.length()));
            start = end + 1;
        }
        return out;
    }

    fs::path dir;
    fs::path path;
};

}  // namespace

TEST_F(LoggingTest, EntriesAsTheyComeOutOfTheFile) {
    struct Case {
        std::wstring text;
        std::vector<std::string> entries;
    };
    const std::vector<Case> cases = {
        {L"  plain text  ", {"  plain text  "}},
        {L"one line\n", {frame, "one line", frame}},
        {L"first\r\nsecond", {frame, "first", "second", frame}},
        {L"first\n\nsecond", {frame, "first", "second", frame}},
        {L"first\n \nsecond", {frame, "first", "", "second", frame}},
        {L"", {""}},
        {L"\t indented \n  both  ", {frame, "indented", "both", frame}},
    };
    init_logging(path.wstring());
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        write_log(c.text);
        expected.insert(expected.end(), c.entries.begin(), c.entries.end());
    }
    EXPECT_EQ(messages(), expected);
}

TEST_F(LoggingTest, Utf8WithoutByteOrderMark) {
    init_logging(path.wstring());
    write_log(L"caf\u00e9 \u4e2d\u6587");
    std::string all = raw();
    ASSERT_GE(all.size(), 3u);
    EXPECT_NE(all.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(messages(), std::vector<std::string>{"caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87"});
}

TEST_F(LoggingTest, EachStartEmptiesTheFile) {
    {
        std::ofstream old(path);
        old << "an older run's entry\n";
    }
    init_logging(path.wstring());
    write_log(L"this run");
    EXPECT_EQ(messages(), std::vector<std::string>{"this run"});
}

namespace {

// The entries of one instance, of many lengths up to 3 KB.
std::string instance_line(char tag, int i) {
    return std::string(1, tag) + " " + std::to_string(i) + " " + std::string(1 + (i * 397) % 3000, tag);
}

// A child process that logs as an instance of the program does: its start and `before` entries;
// then it tells `started`, waits for a byte on `go` and writes `lines` entries.
pid_t start_instance(const fs::path& log, char tag, int before, int lines, int started, int go) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    init_logging(log.wstring());
    for (int i = 0; i < before; ++i) write_log(to_wide(std::string(1, tag) + " before the other's start " + std::to_string(i)));
    char byte = 1;
    if (::write(started, &byte, 1) != 1 || ::read(go, &byte, 1) != 1) ::_exit(2);
    for (int i = 0; i < lines; ++i) write_log(to_wide(instance_line(tag, i)));
    ::_exit(0);
}

// Whether a byte arrived on the descriptor within the guard.
bool byte_within(int fd, std::chrono::milliseconds guard) {
    pollfd p{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&p, 1, static_cast<int>(guard.count())) == 1 && ::read(fd, &byte, 1) == 1;
}

}  // namespace

// Two instances of the program on one data folder: the second one's start empties the log while
// the first one goes on writing. Every entry that either writes after that start is in the file,
// whole and once, and no byte is zero: an entry written where the first one's file offset stood
// before the emptying would leave a hole of zero bytes or overwrite the second one's entries.
TEST_F(LoggingTest, TwoInstancesKeepEveryLineOfBothAfterTheSecondStart) {
    const int lines = 400;
    int started[2], go_first[2], go_second[2];
    ASSERT_EQ(::pipe(started), 0);
    ASSERT_EQ(::pipe(go_first), 0);
    ASSERT_EQ(::pipe(go_second), 0);
    pid_t first = start_instance(path, 'A', 200, lines, started[1], go_first[0]);
    ASSERT_GT(first, 0);
    ASSERT_TRUE(byte_within(started[0], std::chrono::seconds(30))) << "the first instance did not start";
    pid_t second = start_instance(path, 'B', 0, lines, started[1], go_second[0]);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(byte_within(started[0], std::chrono::seconds(30))) << "the second instance did not start";
    const char go = 1;
    ASSERT_EQ(::write(go_first[1], &go, 1), 1);
    ASSERT_EQ(::write(go_second[1], &go, 1), 1);
    for (pid_t* child : {&first, &second}) {
        int status = -1;
        EXPECT_TRUE(testing_support::wait_until([&] { return ::waitpid(*child, &status, WNOHANG) == *child; },
                                                std::chrono::seconds(60)))
            << "an instance did not end";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int fd : {started[0], started[1], go_first[0], go_first[1], go_second[0], go_second[1]}) ::close(fd);

    EXPECT_EQ(raw().find('\0'), std::string::npos) << "a hole of zero bytes";
    std::vector<std::string> got = messages(), expected;
    for (int i = 0; i < lines; ++i) {
        expected.push_back(instance_line('A', i));
        expected.push_back(instance_line('B', i));
    }
    // Each instance's own entries in the order it wrote them, both sets whole.
    auto of = [](const std::vector<std::string>& entries, char tag) {
        std::vector<std::string> out;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(out),
                     [tag](const std::string& e) { return !e.empty() && e[0] == tag; });
        return out;
    };
    EXPECT_EQ(of(got, 'A'), of(expected, 'A'));
    EXPECT_EQ(of(got, 'B'), of(expected, 'B'));
    EXPECT_EQ(got.size(), expected.size()) << "entries of neither instance, or of before the second start";
}

TEST_F(LoggingTest, AFolderNamedBeyondAsciiHoldsTheLog) {
    // The C library's locale of a program that set none: plain ASCII.
    ASSERT_EQ(std::string(setlocale(LC_CTYPE, nullptr)), "C");
    fs::path folder = dir / "Donn\xC3\xA9" "es \xE9\x9F\xB3";
    fs::create_directories(folder);
    init_logging(win32::from_utf8((folder / "log.txt").string()));
    write_log(L"here");
    EXPECT_TRUE(fs::exists(folder / "log.txt"));
    EXPECT_EQ(fs::directory_iterator(dir)->path(), folder) << "nothing made beside it";
}

TEST_F(LoggingTest, UnopenableFileLeavesLoggingSilent) {
    // A regular file stands where the log's folder would be.
    fs::path blocker = dir / "not-a-folder";
    std::ofstream(blocker) << "x";
    init_logging((blocker / "log.txt").wstring());
    write_log(L"goes nowhere");
    write_log(L"two\nlines");
    EXPECT_FALSE(fs::exists(blocker / "log.txt"));
    EXPECT_EQ(fs::file_size(blocker), 1u);
}

// What a job's thread does with whatever it caught: the log gets the error (a kv_error's message
// and then its location), and the answer is the text that becomes the status.
TEST_F(LoggingTest, CaughtExceptionsAreLoggedAndDescribed) {
    struct Case {
        std::function<void()> thrower;
        std::wstring text;
        std::vector<std::string> entries;
    };
    int line = 0;
    const std::vector<Case> cases = {
        {[&] { line = __LINE__; KV_THROW(L"caf\u00e9 is gone"); },
         L"caf\u00e9 is gone",
         {"caf\xC3\xA9 is gone", frame}},
        {[] { throw std::runtime_error("disk full"); }, L"disk full", {"disk full"}},
        {[] { throw 42; }, L"Job::unknown error.", {"Job::unknown error."}},
    };
    for (const Case& c : cases) {
        init_logging(path.wstring());
        std::wstring text;
        try {
            c.thrower();
        } catch (...) {
            text = log_current_exception(L"Job::unknown error.");
        }
        EXPECT_EQ(text, c.text);
        std::vector<std::string> got = messages();
        ASSERT_GE(got.size(), c.entries.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + c.entries.size()), c.entries);
        if (c.entries.size() == 2) {
            // The location follows as a framed block of three lines.
            ASSERT_EQ(got.size(), 6u);
            EXPECT_EQ(got[3], "File: logging_test.cpp");
            EXPECT_EQ(got[4], "Line: " + std::to_string(line));
        } else {
            EXPECT_EQ(got.size(), c.entries.size());
        }
    }
}

// What an entry point's catch handler logs: the line naming the handler and what was caught (cut
// where the handler's line has a fixed size), then, for the program's own errors, their location;
// without a handler's name, the text alone.
TEST_F(LoggingTest, EntryPointsLogTheirLineThenTheLocation) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        const wchar_t* where;
        std::size_t limit;
        std::string line;
        bool located;
    };
    const std::string long_text(300, 'x');
    const Case cases[] = {
        {"the program's own error", [] { KV_THROW(L"caf\u00e9 is gone"); }, L"CMainView::on_event()",
         std::wstring::npos, "CMainView::on_event() - std::exception( caf\xC3\xA9 is gone )", true},
        {"a standard error", [] { throw std::runtime_error("disk full"); }, L"timerproc", std::wstring::npos,
         "timerproc - std::exception( disk full )", false},
        {"no exception class", [] { throw 42; }, L"CMainView::choose_file()", std::wstring::npos,
         "CMainView::choose_file() - std::exception( int )", false},
        {"a line of a fixed size", [&] { throw std::runtime_error(long_text); }, L"timerproc", 254,
         ("timerproc - std::exception( " + long_text).substr(0, 254), false},
        {"no handler named", [] { KV_THROW(L"can not write misc.cfg."); }, nullptr, std::wstring::npos,
         "can not write misc.cfg.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        init_logging(path.wstring());
        std::wstring line;
        try {
            c.thrower();
        } catch (...) {
            line = log_current_exception_at(c.where, c.limit);
        }
        EXPECT_EQ(win32::to_utf8(line), c.line);
        std::vector<std::string> got = messages();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got[0], c.line);
        // The location follows as a framed block of three lines.
        EXPECT_EQ(got.size(), c.located ? 6u : 1u);
        if (c.located) {
            EXPECT_EQ(got[3], "File: logging_test.cpp");
        }
    }
}
