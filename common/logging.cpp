#include "common/logging.h"

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <exception>
#include <locale>
#include <vector>

#include <boost/algorithm/string/trim.hpp>
#include <log4cxx/helpers/properties.h>
#include <log4cxx/logger.h>
#include <log4cxx/propertyconfigurator.h>

#include "common/conversions.h"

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
    props.setProperty(LOG4CXX_STR("log4j.appender.A1"), LOG4CXX_STR("org.apache.log4j.FileAppender"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.File"), file);
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.Append"), LOG4CXX_STR("true"));
    props.setProperty(LOG4CXX_STR("log4j.appender.A1.MaxFileSize"), LOG4CXX_STR("100KB"));
    // This log4cxx honours the encoding (UTF-16 would give a UTF-16BE file with a byte-order mark) and
    // does not know "%Q": the log is kept UTF-8 without a byte-order mark, milliseconds through "SSS".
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
