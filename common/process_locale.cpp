#include "common/process_locale.h"

#include <locale>

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>

#include "common/conversions.h"

void install_process_locale(const std::string& locale_name, const std::wstring& catalogue_folder) {
    boost::locale::generator generator;
    // Only the facets the program uses: message catalogues, case conversion, UTF-8 conversion and
    // the locale's information. Numbers and dates are written the classic way everywhere (the
    // formatting and parsing facets give the same text when no boost.locale manipulator asks for
    // more), and the ICU formatters, collators, calendars and break iterators they would build cost
    // some 3 MiB of the process's memory for nothing.
    generator.categories(boost::locale::message_facet | boost::locale::convert_facet |
                         boost::locale::codepage_facet | boost::locale::information_facet);
    if (!catalogue_folder.empty()) {
        generator.add_messages_path(to_ansi(catalogue_folder));
        generator.add_messages_domain("messages");
    }
    std::locale::global(generator.generate(locale_name));
    // The generated locale converts between wide and narrow text as UTF-8.
    boost::filesystem::path::imbue(std::locale());
}
