// dorvex_folder_probe: prints the folders that the program takes and where its playback library
// came from, one "key: value" a line, the values as their bytes: "module:" its own folder, "data:"
// the data folder (or "error: " and the reason), "library:" the file of the loaded playback
// library (from /proc/self/maps; "error: " and the reason when the player could not be made).
// Run it with DORVEX_BASS_OUTPUT=null: nothing is played.
#include <cstdio>
#include <fstream>
#include <string>

#include "app/player_bass.h"
#include "common/conversions.h"
#include "common/kv_error.h"
#include "platform/win32/text.h"

namespace {

void print(const char* key, const std::string& value) { std::printf("%s: %s\n", key, value.c_str()); }

template <class Folder>
void print_folder(const char* key, Folder folder) {
    try {
        print(key, win32::path_to_bytes(folder()));
    } catch (const kv_error& e) {
        print(key, "error: " + to_ansi(e.message()));
    }
}

}  // namespace

int main() {
    print_folder("module", get_module_directory);
    print_folder("data", get_data_directory);
    try {
        player_bass player;
        std::string library = "(none)";
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            const std::string::size_type at = line.find('/');
            if (at != std::string::npos && line.size() >= 11 && line.compare(line.size() - 11, 11, "/libbass.so") == 0)
                library = line.substr(at);
        }
        print("library", library);
    } catch (const kv_error& e) {
        print("library", "error: " + to_ansi(e.message()));
    }
    return 0;
}
