// The program's settings: window and file-dialog state in "misc.cfg", the recording formats'
// values in the profile's file, both in the "config" folder of the data folder.
#pragma once

#include <string>

// The values kept in "misc.cfg".
struct misc_settings {
    // winx and winy hold this when no window position is stored.
    static constexpr int no_position = -99;

    std::wstring profile;
    bool tutorial_loaded = false;
    int winx = no_position;
    int winy = no_position;
    std::wstring default_dir;
    int default_index = 1;
    bool showmode = true;
};

// The one settings object. Its fields are read and changed directly by the user interface and the
// controller, on the UI thread only; load fills them at start-up and save writes them back at exit.
class main_settings : public misc_settings {
public:
    // The process's object, made with the defaults on first use. Tests make objects of their own.
    static main_settings& instance();

    // Fills the fields from the command line (split by the Windows rules), then from "misc.cfg",
    // then from the profile's file (profile "default" when none is named); the first source that
    // gives a key wins. `data_folder` null: the executable's folder; once set it stays.
    // `command_line` null: none. Writes nothing. Throws kv_error for a missing "config" folder, a
    // file that exists but cannot be read or decoded, a profile name that is no plain file name,
    // and, with boost::program_options' text as its message, for an unknown option, a malformed
    // line, a key given twice, or a value that does not convert or lies outside its range.
    void load(const wchar_t* data_folder, const wchar_t* command_line);

    // Writes both files, each to a temporary file that replaces the old one only once both are
    // completely written, so that a failure leaves the old files as they were: kv_error
    // "can not open {1}." or "can not write {1}.". Writes nothing and only logs when the last load
    // did not succeed, so that a broken start never overwrites the user's files with defaults.
    void save();

    unsigned int mp3_vbr = 0;
    unsigned int mp3_frq = 32000;
    unsigned int mp3_chn = 2;
    unsigned int mp3_bitrate = 96;
    unsigned int mp3_vbrquality = 5;
    unsigned int ogg_frq = 32000;
    unsigned int ogg_chn = 2;
    unsigned int ogg_quality = 3;
    unsigned int m4a_frq = 32000;
    unsigned int m4a_chn = 2;
    unsigned int m4a_quality = 200;
    unsigned int wav_frq = 22050;
    unsigned int wav_chn = 2;
    std::wstring data_directory;

private:
    bool loaded_ = false;
};
