#include "common/process_locale.h"

#include <locale>

#include <boost/filesystem/path.hpp>
#include <boost/locale/generator.hpp>

#include "common/conversions.h"

void install_process_locale(const std::string& locale_name, const std::wstring& catalogue_folder) {
    boost::locale::generator generator;
    if (!catalogue_folder.empty()) {
        generator.add_messages_path(to_ansi(catalogue_folder));
        generator.add_messages_domain("messages");
    }
    std::locale::global(generator.generate(locale_name));
    // The generated locale converts between wide and narrow text as UTF-8.
    boost::filesystem::path::imbue(std::locale());
}
