/*
 * Turns a play, edit or record command line into a TaskParameters, and separately reads the words
 * of an analyze command. parse_command picks the mode from the leading keyword, copies libsox's
 * verbosity, seeds the random generator and splits the command into byte words for libsox's option
 * scanner. Both steps share one scanner state and must run in this order: parse_files_options
 * reads groups of options, each ended by a file name or by -d, -n or -p, until an effect name or
 * the end, then adds the output and checks how the inputs combine. parse_effects_options then
 * takes the remaining words as effect names with their arguments. Each refusal is thrown with
 * KV_THROW, so the caller gets no partial parameters.
 */
#include "engine/options_parser.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <boost/algorithm/string/predicate.hpp>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "engine/effect_arguments.h"
#include "engine/effect_lookup.h"
#include "platform/win32/command_line.h"

namespace {

// The leading '+' keeps the scanner from looking past the first text that is not an option.
const char short_options[] = "+ab:c:de:fghimnopqr:st:uv:xABC:DGLMNRSTUV::X12348";

constexpr lsx_option_arg_t takes_none = lsx_option_arg_none;
constexpr lsx_option_arg_t takes_one = lsx_option_arg_required;

// A long option without a short letter comes back from the scanner as 0; its index selects it.
const lsx_option_t long_options[] = {
    {"add-comment", takes_one, nullptr, 0},      // 0
    {"buffer", takes_one, nullptr, 0},           // 1
    {"combine", takes_one, nullptr, 0},          // 2
    {"comment-file", takes_one, nullptr, 0},     // 3
    {"comment", takes_one, nullptr, 0},          // 4
    {"endian", takes_one, nullptr, 0},           // 5
    {"input-buffer", takes_one, nullptr, 0},     // 6
    {"interactive", takes_none, nullptr, 0},     // 7
    {"help-effect", takes_one, nullptr, 0},      // 8
    {"help-format", takes_one, nullptr, 0},      // 9
    {"no-glob", takes_none, nullptr, 0},         // 10
    {"plot", takes_one, nullptr, 0},             // 11
    {"replay-gain", takes_one, nullptr, 0},      // 12
    {"version", takes_none, nullptr, 0},         // 13
    {"output", takes_one, nullptr, 0},           // 14
    {"effects-file", takes_one, nullptr, 0},     // 15
    {"temp", takes_one, nullptr, 0},             // 16
    {"single-threaded", takes_none, nullptr, 0}, // 17
    {"ignore-length", takes_none, nullptr, 0},   // 18
    {"norm", takes_none, nullptr, 0},            // 19
    {"magic", takes_none, nullptr, 0},           // 20
    {"play-rate-arg", takes_one, nullptr, 0},    // 21
    {"clobber", takes_none, nullptr, 0},         // 22
    {"no-clobber", takes_none, nullptr, 0},      // 23
    {"multi-threaded", takes_none, nullptr, 0},  // 24
    {"bits", takes_one, nullptr, 'b'},           // 25
    {"channels", takes_one, nullptr, 'c'},       // 26
    {"compression", takes_one, nullptr, 'C'},    // 27
    {"default-device", takes_none, nullptr, 'd'},// 28
    {"no-dither", takes_none, nullptr, 'D'},     // 29
    {"encoding", takes_one, nullptr, 'e'},       // 30
    {"help", takes_none, nullptr, 'h'},          // 31
    {"null", takes_none, nullptr, 'n'},          // 32
    {"no-show-progress", takes_none, nullptr, 'q'}, // 33
    {"pipe", takes_none, nullptr, 'p'},          // 34
    {"rate", takes_one, nullptr, 'r'},           // 35
    {"reverse-bits", takes_none, nullptr, 'X'},  // 36
    {"reverse-nibbles", takes_none, nullptr, 'N'}, // 37
    {"show-progress", takes_none, nullptr, 'S'}, // 38
    {"type", takes_one, nullptr, 't'},           // 39
    {"volume", takes_one, nullptr, 'v'},         // 40
    {"guard", takes_none, nullptr, 'G'},         // 41
    {nullptr, takes_none, nullptr, 0}};

const wchar_t rate_range_text[] = L"Rate value '{1}' is outside what the engine can run (1 Hz to 4000000 Hz)";

// Entries of the table above that the parser acts on although they have no short letter.
enum LongOptionIndex : int {
    // Each value must equal the entry's position in long_options, because the scanner reports that
    // position in lngind; inserting an entry above one of these shifts it and breaks the switch in
    // parse_grouped_option.
    add_comment_index = 0,
    combine_index = 2,
    comment_index = 4,
    endian_index = 5,
    ignore_length_index = 18,
};

// The values are cast straight to CombineMethod, so each must equal the value of the enumerator of
// the same name.
const lsx_enum_item combine_methods[] = {{"sequence", 0}, {"concatenate", 1}, {"mix", 2},      {"mix-power", 3},
                                         {"merge", 4},    {"multiply", 5},    {nullptr, 0}};
// The values are the cases of set_endian: 0 clears reverse_bytes, 1 sets it, 2 sets
// opposite_endian.
const lsx_enum_item endian_options[] = {{"little", 0}, {"big", 1}, {"swap", 2}, {nullptr, 0}};
// Each value is a position in encoding_values; "u-law" and "mu-law" are two spellings sharing
// position 7.
const lsx_enum_item encodings[] = {{"signed-integer", 0}, {"unsigned-integer", 1}, {"floating-point", 2},
                                   {"ms-adpcm", 3},       {"ima-adpcm", 4},        {"oki-adpcm", 5},
                                   {"gsm-full-rate", 6},  {"u-law", 7},            {"mu-law", 7},
                                   {"a-law", 8},          {nullptr, 0}};
// Kept in step with the values in encodings; for example "a-law" gives 8, which selects
// SOX_ENCODING_ALAW.
const sox_encoding_t encoding_values[] = {SOX_ENCODING_SIGN2,     SOX_ENCODING_UNSIGNED,  SOX_ENCODING_FLOAT,
                                          SOX_ENCODING_MS_ADPCM,  SOX_ENCODING_IMA_ADPCM, SOX_ENCODING_OKI_ADPCM,
                                          SOX_ENCODING_GSM,       SOX_ENCODING_ULAW,      SOX_ENCODING_ALAW};

// The words of the command as the scanner wants them: heap copies and a null entry after the last,
// which the scanner reads when an option that needs an argument ends the command.
class ArgumentVector {
public:
    // Each word is copied so the scanner gets writable char* that live as long as this object; the
    // reserve leaves room for the closing null entry.
    explicit ArgumentVector(const std::vector<std::string>& words) {
        texts_.reserve(words.size() + 1);
        for (const std::string& word : words) texts_.push_back(strdup(word.c_str()));
        texts_.push_back(nullptr);
    }
    // The last entry is null, and freeing a null pointer does nothing.
    ~ArgumentVector() {
        for (char* text : texts_) std::free(text);
    }
    ArgumentVector(const ArgumentVector&) = delete;
    ArgumentVector& operator=(const ArgumentVector&) = delete;
    // The null entry is not counted: three words give four entries and a count of 3.
    int count() const { return static_cast<int>(texts_.size()) - 1; }
    char* const* data() const { return texts_.data(); }

private:
    std::vector<char*> texts_;
};

// The refused text is put in place of {1}, and the function never returns.
[[noreturn]] void refuse_value(const wchar_t* text, const char* arg) { KV_THROW(kv_format(text, to_wide(arg))); }

// The trailing " %c" catches anything other than whitespace after the number: "12" converts once
// and is accepted, "12x" converts twice and is refused, and an empty text gives EOF and is
// refused.
bool one_int(const char* arg, int* value) {
    char rest;
    return std::sscanf(arg, "%d %c", value, &rest) == 1;
}

// Same rule as one_int for a floating-point number: "0.5" is accepted, "0.5dB" is refused.
bool one_double(const char* arg, double* value) {
    char rest;
    return std::sscanf(arg, "%lf %c", value, &rest) == 1;
}

// Index at or past the count: a missing argument leaves the scanner one past the end.
bool at_end(const lsx_getopt_t& state) { return state.ind >= state.argc; }

// A word that names an effect ends the file part, so a file whose name equals an effect's name is
// taken as that effect.
bool at_end_or_effect(const lsx_getopt_t& state) {
    return at_end(state) || find_effect(state.argv[state.ind]) != nullptr;
}

// Allows one endian choice per file, whether given by -L, -B, -x or --endian; which 0 is little, 1
// is big, and any other value is swap.
void set_endian(FileParameter* file, int which) {
    if (file->encoding.reverse_bytes != sox_option_default || file->encoding.opposite_endian)
        KV_THROW(kv_text(L"only one endian option per file is allowed"));
    switch (which) {
        case 0: file->encoding.reverse_bytes = sox_option_no; break;
        case 1: file->encoding.reverse_bytes = sox_option_yes; break;
        default: file->encoding.opposite_endian = sox_true; break;
    }
}

// u-law and A-law get 8 bits only when no size was set yet: -2 -U keeps 16, while -U -2 sets 8 and
// then 16.
void set_encoding(FileParameter* file, sox_encoding_t encoding) {
    file->encoding.encoding = encoding;
    if ((encoding == SOX_ENCODING_ULAW || encoding == SOX_ENCODING_ALAW) && file->encoding.bits_per_sample == 0)
        file->encoding.bits_per_sample = 8;
}

// Finds the position of the entry whose short letter is 'e' (the "encoding" entry), so that a
// refused -e value is reported under its long name; the scan stops at the null terminator.
int encoding_option_index() {
    int i = 0;
    while (long_options[i].name != nullptr && long_options[i].val != 'e') ++i;
    return i;
}

// The playlist parser calls this once per entry; only the number of entries is kept.
int count_playlist_entry(void* count, const char*) {
    ++*static_cast<int*>(count);
    return SOX_SUCCESS;
}

// Playlists never become inputs: one that names any file is refused, an empty one is skipped.
void check_playlist(const char* name) {
    int entries = 0;
    if (sox_parse_playlist(count_playlist_entry, &entries, name) != SOX_SUCCESS || entries > 0)
        KV_THROW(kv_text(L"Does not support playlist"));
}

// The random generator's start for a job that is not repeatable: the time in seconds minus its
// milliseconds.
std::int32_t time_seed() {
    // Example: 5000123 ms gives 5000 seconds and 123 ms, so the seed is 4877.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    std::int32_t seconds = static_cast<std::int32_t>(ms / 1000);
    std::int32_t millis = static_cast<std::int32_t>(ms % 1000);
    return seconds - millis;
}

}  // namespace

// lsx_find_enum_text matches an exact name or an unambiguous prefix; on no match, every item's
// name is listed in the error message.
int enum_option(const char* text, int option_index, const lsx_enum_item* items) {
    if (const lsx_enum_item* item = lsx_find_enum_text(text, items, 0)) return static_cast<int>(item->value);
    std::string names = " ";
    for (const lsx_enum_item* item = items; item->text != nullptr; ++item) names += std::string(", ") + item->text;
    // Trace for endian_options: " " + ", little" + ", big" + ", swap" gives " , little, big,
    // swap", and dropping the first two characters leaves " little, big, swap".
    names.erase(0, 2);
    KV_THROW(kv_format(L"--{1}: '{2}' is not one of: {3}.", to_wide(long_options[option_index].name), to_wide(text),
                       to_wide(names)));
}

// Applies options to the file being described or to the whole job until the scanner meets text
// that is not an option, or until -d, -n or -p, which stand for the file themselves; later options
// of the same kind override earlier ones.
OptionsEnd parse_grouped_option(std::shared_ptr<TaskParameters>& params, FileParameter* file, lsx_getopt_t& state) {
    for (;;) {
        int option = lsx_getopt(&state);
        // The scanner returns -1 at the end or at text that is not an option; state.ind is left on
        // that text, which the caller reads as a file name or an effect.
        if (option == -1) return OptionsEnd::text;
        const char* arg = state.arg;
        int i = 0;
        double d = 0;
        switch (option) {
            // Long options without a short letter come back as 0; lngind tells them apart.
            case 0:
                switch (state.lngind) {
                    case add_comment_index: sox_append_comment(&file->oob.comments, arg); break;
                    case comment_index:
                        // --comment adds an empty entry before its text, and only the empty entry
                        // when the text is empty; --add-comment appends its text as given.
                        sox_append_comment(&file->oob.comments, "");
                        if (*arg) sox_append_comment(&file->oob.comments, arg);
                        break;
                    case combine_index:
                        params->combine_method =
                            static_cast<CombineMethod>(enum_option(arg, combine_index, combine_methods));
                        break;
                    case endian_index:
                        if (file->encoding.reverse_bytes != sox_option_default || file->encoding.opposite_endian)
                            KV_THROW(kv_text(L"only one endian option per file is allowed"));
                        set_endian(file, enum_option(arg, endian_index, endian_options));
                        break;
                    // libsox's marker for "ignore the header's length"; -1 would mean "unknown".
                    case ignore_length_index: file->signal.length = SOX_IGNORE_LENGTH; break;
                    default: break;  // accepted and ignored, with its argument
                }
                break;
            case 'b':
                // Zero and negative sizes are refused, so the cast to unsigned cannot wrap.
                if (!one_int(arg, &i) || i <= 0) refuse_value(L"Bits value '{1}' is not a positive integer", arg);
                file->encoding.bits_per_sample = static_cast<unsigned>(i);
                break;
            case 'c':
                if (!one_int(arg, &i) || i <= 0) refuse_value(L"Channels value '{1}' is not a positive integer", arg);
                // The cast is safe here because i is already known to be positive.
                if (static_cast<unsigned>(i) > max_engine_channels)
                    KV_THROW(beyond_engine_channels(
                        L"Channels value '{1}' is more than the engine can carry (at most {2})", to_wide(arg)));
                file->signal.channels = static_cast<unsigned>(i);
                break;
            case 'C':
                if (!one_double(arg, &d) || !std::isfinite(d))
                    refuse_value(L"Compression value '{1}' is not a number", arg);
                file->encoding.compression = d;
                break;
            case 'r': {
                char k = 0, rest = 0;
                // Traces: "44100" gives n 1; "44.1k" and "44.1 k" give n 2 with k 'k', that is
                // 44100; "44.1kx" gives n 3 and "44.1m" gives a letter other than k, so both are
                // refused.
                int n = std::sscanf(arg, "%lf %c %c", &d, &k, &rest);
                if (n < 1 || !(d > 0) || !std::isfinite(d) || (n > 1 && k != 'k') || n > 2)
                    refuse_value(L"Rate value '{1}' is not a positive number", arg);
                if (k == 'k') d *= 1000;
                // Checked after the k scaling, so "4000k" is compared as 4000000.
                if (!(d >= min_engine_rate && d <= max_engine_rate)) refuse_value(rate_range_text, arg);
                file->signal.rate = d;
                break;
            }
            case 'v':
                if (!one_double(arg, &d) || !std::isfinite(d)) refuse_value(L"Volume value '{1}' is not a number", arg);
                file->volume = d;
                // Lets later stages tell a volume given by the user from the default one.
                params->user_volume = true;
                if (d < 0) lsx_report("Volume adjustment is negative; this will result in a phase change");
                break;
            // A leading dot is dropped, so ".wav" and "wav" name the same type.
            case 't': file->filetype = arg[0] == '.' ? arg + 1 : arg; break;
            case 'e': {
                int value = enum_option(arg, encoding_option_index(), encodings);
                set_encoding(file, encoding_values[value]);
                break;
            }
            case 's': set_encoding(file, SOX_ENCODING_SIGN2); break;
            case 'u': set_encoding(file, SOX_ENCODING_UNSIGNED); break;
            case 'f': set_encoding(file, SOX_ENCODING_FLOAT); break;
            case 'a': set_encoding(file, SOX_ENCODING_MS_ADPCM); break;
            case 'i': set_encoding(file, SOX_ENCODING_IMA_ADPCM); break;
            case 'o': set_encoding(file, SOX_ENCODING_OKI_ADPCM); break;
            case 'g': set_encoding(file, SOX_ENCODING_GSM); break;
            case 'U': set_encoding(file, SOX_ENCODING_ULAW); break;
            case 'A': set_encoding(file, SOX_ENCODING_ALAW); break;
            // -1 to -8 and -b all write the same field; the last one given wins.
            case '1': file->encoding.bits_per_sample = 8; break;
            case '2': file->encoding.bits_per_sample = 16; break;
            case '3': file->encoding.bits_per_sample = 24; break;
            case '4': file->encoding.bits_per_sample = 32; break;
            case '8': file->encoding.bits_per_sample = 64; break;
            case 'L': set_endian(file, 0); break;
            case 'B': set_endian(file, 1); break;
            case 'x': set_endian(file, 2); break;
            case 'X': file->encoding.reverse_bits = sox_option_yes; break;
            case 'N': file->encoding.reverse_nibbles = sox_option_yes; break;
            // These letters and --combine all write the same field; the last one given wins.
            case 'm': params->combine_method = CombineMethod::mix; break;
            case 'M': params->combine_method = CombineMethod::merge; break;
            case 'T': params->combine_method = CombineMethod::multiply; break;
            case 'R': params->libsox.repeatable = true; break;
            // A bare -V raises the verbosity copied from libsox's globals in parse_command by one,
            // while -V3 sets it to 3 outright.
            case 'V':
                if (arg == nullptr) {
                    ++params->libsox.verbosity;
                } else {
                    if (!one_int(arg, &i) || i < 0)
                        refuse_value(L"Verbosity value '{1}' is not a non-negative integer", arg);
                    params->libsox.verbosity = static_cast<unsigned>(i);
                }
                break;
            case 'd':
            case 'n':
            // The OptionsEnd values are these letters, so the cast gives the matching end.
            case 'p': return static_cast<OptionsEnd>(option);
            default: break;  // ignored options, and what the scanner did not recognise ('?')
        }
    }
}

// Builds params->files so that the inputs come first and the output is last, then checks that the
// inputs can combine and that input-only and output-only options are where they belong.
void parse_files_options(std::shared_ptr<TaskParameters>& params, lsx_getopt_t& state) {
    auto& files = params->files;
    // The recorder comes first in files, ahead of any input named on the command line.
    if (params->mode == CommandMode::record) {
        // The live recorder finds the default microphone and speakers itself: no audio driver of
        // libsox is looked up for it, so AUDIODRIVER and AUDIODEV cannot refuse a recording.
        auto recorder = std::make_unique<FileParameter>(false);
        recorder->filename = live_recorder_name;
        recorder->filetype = live_recorder_type;
        files.push_back(std::move(recorder));
    }
    std::unique_ptr<FileParameter> pending;
    // One pass per file: a new FileParameter takes the options given in front of that file.
    while (!at_end_or_effect(state)) {
        auto file = std::make_unique<FileParameter>(false);
        OptionsEnd ended_by = parse_grouped_option(params, file.get(), state);
        if (ended_by == OptionsEnd::null_file) {
            file->filetype = "null";
        } else if (ended_by == OptionsEnd::default_device) {
            FileParameter device(true);
            file->filename = device.filename;
            file->filetype = device.filetype;
        } else if (ended_by == OptionsEnd::pipe) {
            file->filetype = "sox";
            file->filename = "-";
        } else if (at_end_or_effect(state)) {
            pending = std::move(file);
            break;
        } else {
            // The scanner stopped on the name, so it is stepped over here by hand before the next
            // group.
            const char* text = state.argv[state.ind++];
            if (sox_is_playlist(text)) {
                check_playlist(text);
                // A playlist that check_playlist lets through adds no file, and the options given
                // in front of it are dropped.
                continue;
            }
            file->filename = text;
        }
        files.push_back(std::move(file));
    }

    // Play always writes to the default device; in that mode, a trailing group of options with no
    // name is not used.
    if (params->mode == CommandMode::play) {
        files.push_back(std::make_unique<FileParameter>(true));
    } else if (pending) {
        // Trailing options without a name ask for the default audio device of their type; a type
        // with no device is refused.
        pending->filename = default_audio_device(pending->filetype);
        if (pending->filename.empty()) KV_THROW(kv_text(L"missing file name"));
        files.push_back(std::move(pending));
    }

    if (files.size() < 2) KV_THROW(kv_text(L"No filenames specified"));
    const std::size_t inputs = files.size() - 1;
    const FileParameter& output = *files.back();
    // When no combine method is given, sequence is used if the output is a real device that can be
    // written to, and concatenate otherwise.
    if (params->combine_method == CombineMethod::not_chosen) {
        const sox_format_handler_t* handler =
            output.filetype.empty() ? nullptr : sox_find_format(output.filetype.c_str(), sox_false);
        bool device = handler != nullptr && (handler->startwrite != nullptr || handler->write != nullptr) &&
                      (handler->flags & SOX_FILE_DEVICE) && !(handler->flags & SOX_FILE_PHONY);
        params->combine_method = device ? CombineMethod::sequence : CombineMethod::concatenate;
    }
    // With a single input, sequence and concatenate do the same, so concatenate is used.
    if (params->combine_method == CombineMethod::sequence && inputs == 1)
        params->combine_method = CombineMethod::concatenate;
    const bool joins_one_by_one = params->combine_method == CombineMethod::sequence ||
                                  params->combine_method == CombineMethod::concatenate;
    // mix, merge and multiply need at least two inputs; sequence and concatenate need one.
    if (inputs < (joins_one_by_one ? 1u : 2u)) KV_THROW(kv_text(L"Not enough input filenames specified"));
    for (std::size_t i = 0; i < inputs; ++i) {
        // HUGE_VAL is compared here as the value meaning that no compression was given.
        if (files[i]->encoding.compression != HUGE_VAL)
            KV_THROW(kv_text(L"A compression factor can be given only for an output file"));
        if (files[i]->oob.comments != nullptr) KV_THROW(kv_text(L"Comments can be given only for an output file"));
    }
    if (output.volume != HUGE_VAL)
        KV_THROW(kv_text(L"-v can be given only for an input file;\n\tuse the 'gain' or 'vol' effect to set the "
                         L"output file volume"));
    // A length other than 0 on the output means --ignore-length was given for it.
    if (output.signal.length != 0) KV_THROW(kv_text(L"--ignore-length can be given only for an input file"));
}

// Reads effect names with their arguments from the scanner position where parse_files_options
// stopped, filling params->effects in order.
void parse_effects_options(std::shared_ptr<TaskParameters>& params, lsx_getopt_t& state) {
    while (state.ind < state.argc) {
        if (params->effect_count == max_user_effects)
            KV_THROW(kv_text(L"too many effects specified (at most 16 allowed)"));
        EffectParameter& effect = params->effects[params->effect_count];
        // The slot may still hold an earlier name, which is freed before it is replaced.
        std::free(effect.name);
        effect.name = strdup(state.argv[state.ind++]);
        // An effect's arguments run to the next effect name.
        while (state.ind < state.argc && find_effect(state.argv[state.ind]) == nullptr) {
            // Cutting the list would run the effect on other arguments than the user gave.
            if (effect.argc == max_stored_effect_args)
                KV_THROW(kv_format(L"too many arguments for the effect '{1}' (at most 250 allowed)",
                                   to_wide(effect.name)));
            // Same for the argument slot: an earlier string there is freed before the copy.
            std::free(effect.argv[effect.argc]);
            effect.argv[effect.argc++] = strdup(state.argv[state.ind]);
            ++state.ind;
        }
        // Checked before the count is raised, so a refused effect is never counted.
        check_effect_arguments(effect.name, effect.argc, effect.argv);
        ++params->effect_count;
    }
}

std::shared_ptr<TaskParameters> parse_command(const std::wstring& command) {
    auto params = std::make_shared<TaskParameters>();
    // Matched as a case-insensitive prefix, so "PLAY" counts; any other keyword keeps the mode
    // that TaskParameters starts with.
    if (boost::algorithm::istarts_with(command, L"play", std::locale()))
        params->mode = CommandMode::play;
    else if (boost::algorithm::istarts_with(command, L"record", std::locale()))
        params->mode = CommandMode::record;

    // Options that change libsox's settings change them for this command's job only.
    params->libsox.verbosity = sox_get_globals()->verbosity;
    params->libsox.seed = time_seed();

    // The command's bytes as a path's (to_ansi_path): a file name that is not UTF-8 keeps its own
    // bytes, which to_ansi would replace; other text converts as to_ansi converts it in the UTF-8
    // code page.
    ArgumentVector args(split_winmain(to_ansi_path(command.c_str())));
    lsx_getopt_t state;
    // A starting index of 1 skips the keyword word; lsx_getopt_flag_opterr lets the scanner report
    // unknown options itself.
    lsx_getopt_init(args.count(), args.data(), short_options, long_options, lsx_getopt_flag_opterr, 1, &state);
    // Order matters: the file step leaves state.ind at the first effect name, and the effect step
    // starts from there.
    parse_files_options(params, state);
    parse_effects_options(params, state);
    return params;
}

// wcstod skips leading whitespace, so " 5" is 5, but "5 " is refused; the empty check is needed
// because an empty word leaves end at its start, which equals start plus size 0.
std::optional<double> command_number(const std::wstring& word) {
    wchar_t* end = nullptr;
    double value = std::wcstod(word.c_str(), &end);
    if (word.empty() || end != word.c_str() + word.size()) return std::nullopt;
    return value;
}

// words.at throws std::out_of_range when fewer than four words are given.
AnalyzeRequest parse_analyze(const std::vector<std::wstring>& words) {
    // A word that is no number becomes NaN, which fails each check below and gives the refusal
    // that names it.
    const double not_a_number = std::nan("");
    AnalyzeRequest request;
    request.path = words.at(0);
    request.start = command_number(words.at(1)).value_or(not_a_number);
    request.length = command_number(words.at(2)).value_or(not_a_number);
    const double blocks = command_number(words.at(3)).value_or(not_a_number);
    // "inf" reads as a number but is refused here by isfinite.
    if (!(std::isfinite(request.start) && request.start >= 0))
        KV_THROW(kv_format(L"analyze: the start '{1}' is not a number of seconds of 0 or more", words[1]));
    if (!(std::isfinite(request.length) && request.length >= 0))
        KV_THROW(kv_format(L"analyze: the length '{1}' is not a number of seconds of 0 or more (0: to the end)",
                           words[2]));
    // NaN fails every comparison, "2.5" fails the floor test, and the upper bound is the largest
    // 32-bit unsigned value.
    if (!(blocks >= 1 && blocks <= 4294967295.0 && blocks == std::floor(blocks)))
        KV_THROW(kv_format(L"analyze: the block count '{1}' is not a whole number of 1 or more", words[3]));
    request.blocks = static_cast<unsigned>(blocks);
    return request;
}
