#include "common/logging.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <exception>
#include <locale>
#include <memory>
#include <type_traits>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <log4cxx/fileappender.h>
#include <log4cxx/helpers/bytebuffer.h>
#include <log4cxx/helpers/outputstream.h>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/helpers/writer.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

#include "common/conversions.h"

static_assert(std::is_same_v<log4cxx::LogString, std::string>, "the entries are UTF-8 text as the appender gets them");

namespace helpers = log4cxx::helpers;

// Hands each entry to the file in one piece. The plain file appender encodes and writes an entry
// in pieces of 1 KiB, so that a longer entry of one instance could be cut by a line of another
// written to the same file at the same moment; one write to a file opened for appending lands
// whole at its end. The entries are UTF-8 already: written as they are.
class DorvexWholeEntryWriter : public helpers::Writer {
public:
    DECLARE_LOG4CXX_OBJECT(DorvexWholeEntryWriter)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(DorvexWholeEntryWriter)
    LOG4CXX_CAST_ENTRY_CHAIN(helpers::Writer)
    END_LOG4CXX_CAST_MAP()

    DorvexWholeEntryWriter() = default;
    explicit DorvexWholeEntryWriter(helpers::OutputStreamPtr out) : out_(std::move(out)) {}
    void close(helpers::Pool& p) override {
        if (out_) out_->close(p);
    }
    void flush(helpers::Pool& p) override {
        if (out_) out_->flush(p);
    }
    void write(const log4cxx::LogString& text, helpers::Pool& p) override {
        if (!out_ || text.empty()) return;
        helpers::ByteBuffer bytes(const_cast<char*>(text.data()), text.size());
        out_->write(bytes, p);
    }

private:
    helpers::OutputStreamPtr out_;
};
IMPLEMENT_LOG4CXX_OBJECT(DorvexWholeEntryWriter)

// The file appender with the writer above; the configuration names it by its class name.
class DorvexLogFileAppender : public log4cxx::FileAppender {
public:
    DECLARE_LOG4CXX_OBJECT(DorvexLogFileAppender)
    BEGIN_LOG4CXX_CAST_MAP()
    LOG4CXX_CAST_ENTRY(DorvexLogFileAppender)
    LOG4CXX_CAST_ENTRY_CHAIN(log4cxx::FileAppender)
    END_LOG4CXX_CAST_MAP()

protected:
    helpers::WriterPtr createWriter(helpers::OutputStreamPtr& out) override {
        return std::make_shared<DorvexWholeEntryWriter>(out);
    }
};
IMPLEMENT_LOG4CXX_OBJECT(DorvexLogFileAppender)

namespace {

const std::wstring frame_line(55, L'=');

void entry(const log4cxx::LoggerPtr& root, const std::wstring& text, const log4cxx::spi::LocationInfo& where) {
    root->forcedLog(log4cxx::Level::getInfo(), text, where);
}

// log4cxx turns the file's name into bytes with the C library's character type, which is plain
// ASCII until a program sets one: a name beyond ASCII would become question marks. The name is
// UTF-8 (the ANSI code page) while the appender opens its file, for this thread only.
class Utf8FileNames {
public:
    Utf8FileNames() : utf8_(newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr))) {
        if (utf8_ != nullptr) previous_ = uselocale(utf8_);
    }
    ~Utf8FileNames() {
        if (utf8_ == nullptr) return;
        uselocale(previous_);
        freelocale(utf8_);
    }
    Utf8FileNames(const Utf8FileNames&) = delete;
    Utf8FileNames& operator=(const Utf8FileNames&) = delete;

private:
    locale_t utf8_;
    locale_t previous_ = nullptr;
};

}  // namespace

void init_logging(const std::wstring& path) {
    const std::string file = to_ansi_path(path.c_str());
    // Each start empties the log, and every line then goes to the file's end as it stands at that
    // moment (the appender opens it for appending): a second instance on the same data folder
    // empties it too, and the lines of both are kept, with no hole of zero bytes where the first
    // one's old offset lay. A file that is not there yet is made by the appender.
    if (const int emptied = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC); emptied >= 0)
        ::close(emptied);
    log4cxx::helpers::Properties props;
    props.setProperty(LOG4CXX_STR("log4j.rootLogger"), LOG4CXX_STR("DEBUG,A1"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1"), LOG4CXX_STR("DorvexLogFileAppender"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.File"), file);
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.Append"), LOG4CXX_STR("true"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.MaxFileSize"), LOG4CXX_STR("100KB"));
    // The entries reach the file as UTF-8 without a byte-order mark (the writer above takes them as
    // they are), which the encoding says; this log4cxx does not know "%Q": milliseconds through "SSS".
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.Encoding"), LOG4CXX_STR("UTF-8"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.layout"), LOG4CXX_STR("org.apache.log4j.PatternLayout"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.layout.ConversionPattern"),
                      LOG4CXX_STR("%d{MM/dd HH:mm:ss.SSS}  %m%n"));
    Utf8FileNames names;
    log4cxx::PropertyConfigurator::configure(props);
}

void disable_logging() { log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getOff()); }

void write_log(const std::wstring& text, const char* source_file, int source_line) {
    try {
        log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
        if (!root->isEnabledFor(log4cxx::Level::getInfo())) return;
        const char* file = source_file ? source_file : "";
        log4cxx::spi::LocationInfo where(file, file, "", source_line);
        try {
            std::vector<std::wstring> pieces;
            std::wstring::size_type start = 0;
            for (;;) {
                auto lf = text.find(L'\n', start);
                if (lf == std::wstring::npos) {
                    pieces.push_back(text.substr(start));
                    break;
                }
                pieces.push_back(text.substr(start, lf - start));
                start = lf + 1;
            }
            if (pieces.size() < 2) {
                entry(root, text, where);
                return;
            }
            entry(root, frame_line, where);
            for (const auto& piece : pieces) {
                if (piece.empty()) continue;
                entry(root, boost::algorithm::trim_copy(piece, std::locale()), where);
            }
            entry(root, frame_line, where);
        } catch (const std::exception&) {
            entry(root, L"BAD Output", where);
            entry(root, text, where);
        }
    } catch (...) {
        // Logging never takes the caller down.
    }
}
