/*
 * Tests of the command parser. command_number is checked alone, then parse_command is checked
 * against two tables: accepted commands with every file's and effect's expected fields, and
 * refused commands with their exact error texts. The ParserTest fixture runs libsox_ready, saves
 * libsox's globals and fixes AUDIODRIVER and AUDIODEV, so that device names in the results are
 * known. Further tests cover the effect-count and argument-count limits, the libsox settings kept
 * in the parse result, finite-number checks on effect arguments, device names taken from the
 * environment, playlists, refusals raised through TaskManager::execute, and enum_option's prefix
 * matching.
 */
#include "engine/options_parser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/conversions.h"
#include "common/kv_error.h"
#include "engine/task_manager.h"
#include "parser_fixtures.h"
#include "tests/support/files.h"

namespace {

// A word counts only when all of it parses: "12abc", "1.5s" and "3 " with its trailing space give
// nullopt, while "0x10" is read as hex 16 and "1e3" as 1000.
TEST(CommandNumber, OnlyAWholeWordIsANumber) {
    // The one rule for the numbers of every command: "adjust" reads a word that is none as the
    // start, "analyze" refuses it.
    const struct {
        const wchar_t* word;
        // nullopt stands for a refused word. EXPECT_EQ on std::optional also tells a refusal apart
        // from the value 0.
        std::optional<double> value;
    } cases[] = {
        {L"12", 12.0},       {L"2.5", 2.5},         {L"-1", -1.0},     {L"1e3", 1000.0},
        {L"0x10", 16.0},     {L"", std::nullopt},   {L"12abc", std::nullopt},
        {L"soon", std::nullopt}, {L"1.5s", std::nullopt}, {L"3 ", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_ansi(c.word));
        EXPECT_EQ(command_number(c.word), c.value);
    }
    // command_number itself accepts infinities and NaN, and "1e999" overflows to infinity. The
    // "not a number" and "not a finite number" refusals further down therefore come from the
    // parse's own checks, not from this function.
    for (const wchar_t* word : {L"inf", L"-inf", L"1e999"}) EXPECT_TRUE(std::isinf(command_number(word).value()));
    EXPECT_TRUE(std::isnan(command_number(L"nan").value()));
}

using parser_fixtures::ScopedEnv;

// The expected state of one FileParameter. A table row names only the fields it sets, and every
// other field must still hold the default written here, because expect_file compares all of them.
struct FileExpect {
    std::string name = {};
    std::string type = {};
    double rate = 0;
    unsigned channels = 0;
    unsigned bits = 0;
    sox_encoding_t encoding = SOX_ENCODING_UNKNOWN;
    // HUGE_VAL marks compression and volume that were not given. A row that omits -C or -v
    // therefore requires the parser to leave exactly HUGE_VAL.
    double compression = HUGE_VAL;
    double volume = HUGE_VAL;
    std::vector<std::string> comments = {};
    // 0 unless --ignore-length was given, which the table expects to show as SOX_IGNORE_LENGTH on
    // that input.
    sox_uint64_t length = 0;
    // In the table, -L gives sox_option_no and --endian big gives sox_option_yes, while -x and
    // --endian swap set opposite_endian instead.
    sox_option_t reverse_bytes = sox_option_default;
    bool opposite_endian = false;
    sox_option_t reverse_bits = sox_option_default;
    sox_option_t reverse_nibbles = sox_option_default;
};

// One effect as parsed: its name, compared with EXPECT_STREQ, and its arguments in order.
struct EffectExpect {
    std::string name = {};
    std::vector<std::string> args = {};
};

// mode reads edit 0, play 1 and record 2. combine follows the order of the --combine list in the
// refused texts: 0 sequence, 1 concatenate, 2 mix, 3 mix-power, 4 merge, 5 multiply. A single
// input shows 1 even after --combine sequence, and two inputs played to a device show 0.
struct Accepted {
    std::wstring command;
    int mode;
    int combine;
    std::vector<FileExpect> files;
    std::vector<EffectExpect> effects = {};
    // Expected true only in the row that gives -v and --volume to its inputs.
    bool user_volume = false;
};

// Walks the null-terminated char* array. A null array gives an empty vector, which matches a
// FileExpect with no comments.
std::vector<std::string> comments_of(const FileParameter& file) {
    std::vector<std::string> texts;
    for (char** c = file.oob.comments; c != nullptr && *c != nullptr; ++c) texts.push_back(*c);
    return texts;
}

// libsox's globals that commands change; each test starts from and leaves the same values.
class ParserTest : public ::testing::Test {
protected:
    // libsox_ready runs first so that the saved copy holds the globals as the engine sets them up.
    void SetUp() override {
        libsox_ready();
        saved_ = *sox_get_globals();
    }
    // Restores only the four globals that LibsoxSettingsStayInTheRecord writes directly.
    void TearDown() override {
        sox_globals_t* g = sox_get_globals();
        g->repeatable = saved_.repeatable;
        g->verbosity = saved_.verbosity;
        g->ranqd1 = saved_.ranqd1;
        g->bufsiz = saved_.bufsiz;
    }
    // A known default device: alsa (a libsox device handler here), named "default".
    ScopedEnv driver_{"AUDIODRIVER", "alsa"};
    // nullopt keeps AUDIODEV unset, so a default device comes out named "default" with the alsa
    // driver set on the line above.
    ScopedEnv device_{"AUDIODEV", std::nullopt};
    sox_globals_t saved_{};
};

// The device file a play command or -d adds under the fixture's environment.
const FileExpect default_device{.name = "default", .type = "alsa"};
// The input every record command gets. Its type is win7rec whatever AUDIODRIVER says, as
// TheLiveRecorderNeedsNoDefaultDevice checks.
const FileExpect live_recorder{.name = "default", .type = "win7rec"};

// Each row is parsed and compared field by field. Files are listed in the order the parse stores
// them: inputs first, then the output or device.
const std::vector<Accepted> accepted = {
    {L"edit a.wav out.wav", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}}},
    {L"EDIT a.wav out.wav", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}}},
    {L"record out.wav", 2, 1, {live_recorder, {.name = "out.wav"}}},
    {L"Record -r 32000 -c 1 out.mp3", 2, 1, {live_recorder, {.name = "out.mp3", .rate = 32000, .channels = 1}}},
    {L"record out.wav vol 0.5", 2, 1, {live_recorder, {.name = "out.wav"}}, {{"vol", {"0.5"}}}},
    {L"play song.wav", 1, 1, {{.name = "song.wav"}, default_device}},
    // Options after the last file of a play command have nothing to apply to.
    {L"play -r 8000 song.wav -r 44100", 1, 1, {{.name = "song.wav", .rate = 8000}, default_device}},
    // Several inputs to a device play one after another.
    {L"play a.wav b.wav", 1, 0, {{.name = "a.wav"}, {.name = "b.wav"}, default_device}},
    {L"play a.wav b.wav reverse", 1, 0, {{.name = "a.wav"}, {.name = "b.wav"}, default_device}, {{"reverse"}}},
    {L"edit -n out.wav", 0, 1, {{.type = "null"}, {.name = "out.wav"}}},
    {L"edit -r 8000 -c 2 --null -b 16 -e signed-integer out.wav",
     0,
     1,
     {{.type = "null", .rate = 8000, .channels = 2},
      {.name = "out.wav", .bits = 16, .encoding = SOX_ENCODING_SIGN2}}},
    // -d keeps the options given before it.
    {L"edit a.wav -r 48000 -d", 0, 1, {{.name = "a.wav"}, {.name = "default", .type = "alsa", .rate = 48000}}},
    {L"edit -d out.wav", 0, 1, {default_device, {.name = "out.wav"}}},
    {L"edit -p out.wav", 0, 1, {{.name = "-", .type = "sox"}, {.name = "out.wav"}}},
    {L"edit --pipe -t wav -", 0, 1, {{.name = "-", .type = "sox"}, {.name = "-", .type = "wav"}}},
    {L"edit a.wav out.wav trim 0 10 crop 5",
     0,
     1,
     {{.name = "a.wav"}, {.name = "out.wav"}},
     {{"trim", {"0", "10"}}, {"crop", {"5"}}}},
    {L"edit a.wav out.wav CROP 1 -1 Trim 2", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}},
     {{"CROP", {"1", "-1"}}, {"Trim", {"2"}}}},
    // An effect name always starts an effect, also where an argument was meant.
    {L"edit a.wav out.wav pad 1 reverse", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}}, {{"pad", {"1"}}, {"reverse"}}},
    // A name that libsox does not know is no effect: it is taken as a file, here the output.
    {L"edit a.wav out.wav frob 1", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}, {.name = "frob"}, {.name = "1"}}},
    {L"edit -t .wav in.raw -U -C 5 --comment hi out.au",
     0,
     1,
     {{.name = "in.raw", .type = "wav"},
      {.name = "out.au", .bits = 8, .encoding = SOX_ENCODING_ULAW, .compression = 5, .comments = {"", "hi"}}}},
    {L"edit a.wav --add-comment x=1 --comment= out.wav",
     0,
     1,
     {{.name = "a.wav"}, {.name = "out.wav", .comments = {"x=1", ""}}}},
    {L"edit -e mu -b 16 a.raw --encoding A-LAW out.wav",
     0,
     1,
     {{.name = "a.raw", .bits = 16, .encoding = SOX_ENCODING_ULAW}, {.name = "out.wav", .bits = 8, .encoding = SOX_ENCODING_ALAW}}},
    {L"edit -2 -s -X -N a.raw -4 -f -A out.raw",
     0,
     1,
     {{.name = "a.raw", .bits = 16, .encoding = SOX_ENCODING_SIGN2, .reverse_bits = sox_option_yes,
       .reverse_nibbles = sox_option_yes},
      // -4 first: A-law keeps the 32 bits already given.
      {.name = "out.raw", .bits = 32, .encoding = SOX_ENCODING_ALAW}}},
    {L"edit -u -1 a.raw -a b.raw -i c.raw -o d.raw -g -8 --bits 24 out.raw",
     0,
     1,
     {{.name = "a.raw", .bits = 8, .encoding = SOX_ENCODING_UNSIGNED},
      {.name = "b.raw", .encoding = SOX_ENCODING_MS_ADPCM},
      {.name = "c.raw", .encoding = SOX_ENCODING_IMA_ADPCM},
      {.name = "d.raw", .encoding = SOX_ENCODING_OKI_ADPCM},
      {.name = "out.raw", .bits = 24, .encoding = SOX_ENCODING_GSM}}},
    {L"edit -v 0.5 a.wav --volume -2 b.wav -m out.wav",
     0,
     2,
     {{.name = "a.wav", .volume = 0.5}, {.name = "b.wav", .volume = -2}, {.name = "out.wav"}},
     {},
     true},
    {L"edit --combine MIX a.wav b.wav out.wav", 0, 2, {{.name = "a.wav"}, {.name = "b.wav"}, {.name = "out.wav"}}},
    {L"edit --combine mix-p a.wav b.wav out.wav", 0, 3, {{.name = "a.wav"}, {.name = "b.wav"}, {.name = "out.wav"}}},
    {L"edit -M a.wav b.wav out.wav", 0, 4, {{.name = "a.wav"}, {.name = "b.wav"}, {.name = "out.wav"}}},
    {L"edit -T a.wav b.wav out.wav", 0, 5, {{.name = "a.wav"}, {.name = "b.wav"}, {.name = "out.wav"}}},
    {L"edit --combine sequence a.wav out.wav", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}}},
    {L"edit --combine seq a.wav b.wav out.wav", 0, 0, {{.name = "a.wav"}, {.name = "b.wav"}, {.name = "out.wav"}}},
    {L"edit -r 44.1k a.wav --rate \"22.05 k\" out.wav",
     0,
     1,
     {{.name = "a.wav", .rate = 44100}, {.name = "out.wav", .rate = 22050}}},
    {L"edit --ignore-length a.wav out.wav", 0, 1, {{.name = "a.wav", .length = SOX_IGNORE_LENGTH}, {.name = "out.wav"}}},
    {L"edit -L a.raw --endian big b.raw -x out.raw",
     0,
     1,
     {{.name = "a.raw", .reverse_bytes = sox_option_no},
      {.name = "b.raw", .reverse_bytes = sox_option_yes},
      {.name = "out.raw", .opposite_endian = true}}},
    {L"edit --endian swap a.raw out.raw", 0, 1, {{.name = "a.raw", .opposite_endian = true}, {.name = "out.raw"}}},
    // Unknown options are skipped; ignored ones take their argument with them.
    {L"edit -k --frobnicate a.wav --buffer 8192 --plot off -S -q -h -D -G out.wav",
     0,
     1,
     {{.name = "a.wav"}, {.name = "out.wav"}}},
    // An argument to an option that takes none, and an ambiguous prefix, are skipped alone.
    {L"edit --norm=1 --com a.wav out.wav", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}}},
    {L"edit \u00fcn\u00ef.wav out.wav", 0, 1, {{.name = "\xc3\xbcn\xc3\xaf.wav"}, {.name = "out.wav"}}},
    {L"edit --chan 2 a.wav out.wav", 0, 1, {{.name = "a.wav", .channels = 2}, {.name = "out.wav"}}},
    {L"edit \"my file.wav\" \"C:\\dir\\out \\\"x\\\".wav\"", 0, 1, {{.name = "my file.wav"}, {.name = "C:\\dir\\out \"x\".wav"}}},
    {L"edit a.wav -- -odd.wav", 0, 1, {{.name = "a.wav"}, {.name = "-odd.wav"}}},
    {L"edit -V 3 a.wav out.wav", 0, 1, {{.name = "3"}, {.name = "a.wav"}, {.name = "out.wav"}}},
    // The edges of the rates that the engine runs.
    {L"edit -r 1 a.wav -r 4000k out.wav", 0, 1, {{.name = "a.wav", .rate = 1}, {.name = "out.wav", .rate = 4000000}}},
    // Words that begin like a number that is not finite are no numbers: file names pass.
    {L"edit a.wav out.wav noiseprof info.prof", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}},
     {{"noiseprof", {"info.prof"}}}},
    {L"edit a.wav out.wav noisered nanny 0.2", 0, 1, {{.name = "a.wav"}, {.name = "out.wav"}},
     {{"noisered", {"nanny", "0.2"}}}},
    // The checks leave the effects' usual words alone.
    {L"edit a.wav out.wav rate -v -b 95 22.05k remix 1,2v0.5 0- biquad 0.5 0.1 0.1 1 0.1 0.1",
     0,
     1,
     {{.name = "a.wav"}, {.name = "out.wav"}},
     {{"rate", {"-v", "-b", "95", "22.05k"}}, {"remix", {"1,2v0.5", "0-"}}, {"biquad", {"0.5", "0.1", "0.1", "1", "0.1", "0.1"}}}},
};

// Every field is compared exactly, doubles included. "22.05 k" must therefore come out as exactly
// 22050, and an unset volume as exactly HUGE_VAL.
void expect_file(const FileExpect& want, const FileParameter& got) {
    EXPECT_EQ(got.filename, want.name);
    EXPECT_EQ(got.filetype, want.type);
    EXPECT_EQ(got.signal.rate, want.rate);
    EXPECT_EQ(got.signal.channels, want.channels);
    EXPECT_EQ(got.signal.length, want.length);
    EXPECT_EQ(got.encoding.bits_per_sample, want.bits);
    EXPECT_EQ(got.encoding.encoding, want.encoding);
    EXPECT_EQ(got.encoding.compression, want.compression);
    EXPECT_EQ(got.encoding.reverse_bytes, want.reverse_bytes);
    // The FileParameter field is converted to bool so that any true value matches the expectation.
    EXPECT_EQ(bool(got.encoding.opposite_endian), want.opposite_endian);
    EXPECT_EQ(got.encoding.reverse_bits, want.reverse_bits);
    EXPECT_EQ(got.encoding.reverse_nibbles, want.reverse_nibbles);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(comments_of(got), want.comments);
}

// Runs every accepted row. A refusal is recorded as a failure and the loop moves on, so p is never
// used while empty.
TEST_F(ParserTest, AcceptedCommandsGiveTheirParameters) {
    for (const Accepted& c : accepted) {
        SCOPED_TRACE(to_ansi(c.command));
        std::shared_ptr<TaskParameters> p;
        try {
            p = parse_command(c.command);
        } catch (const kv_error& e) {
            ADD_FAILURE() << "refused: " << to_ansi(e.message());
            continue;
        }
        EXPECT_EQ(static_cast<int>(p->mode), c.mode);
        EXPECT_EQ(static_cast<int>(p->combine_method), c.combine);
        EXPECT_EQ(p->user_volume, c.user_volume);
        // An ASSERT here returns from the test body, so one row with a wrong file count stops the
        // rows after it.
        ASSERT_EQ(p->files.size(), c.files.size());
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            SCOPED_TRACE("file " + std::to_string(i));
            expect_file(c.files[i], *p->files[i]);
        }
        ASSERT_EQ(p->effect_count, static_cast<int>(c.effects.size()));
        for (std::size_t i = 0; i < c.effects.size(); ++i) {
            const EffectParameter& e = p->effects[i];
            EXPECT_STREQ(e.name, c.effects[i].name.c_str());
            // Copies argc entries from argv, so the comparison covers order and count but not the
            // terminating slot.
            std::vector<std::string> args(e.argv, e.argv + e.argc);
            EXPECT_EQ(args, c.effects[i].args);
        }
        // Unused effect slots, up to max_user_effects, must keep a null name. This is how a row
        // shows that no stray effect was added.
        for (int i = p->effect_count; i < max_user_effects; ++i) EXPECT_EQ(p->effects[i].name, nullptr);
    }
}

struct Refused {
    std::wstring command;
    std::wstring text;
};

// Each listed name begins with a space, so after "is not one of: " the full text has two spaces
// before the first name. The --combine texts below show the same double space.
const std::wstring encoding_list =
    L" signed-integer, unsigned-integer, floating-point, ms-adpcm, ima-adpcm, oki-adpcm, gsm-full-rate, u-law, mu-law, "
    L"a-law.";

// count copies of " vol 1". 17 of them passes the 16-effect limit, and 16 are accepted in
// SixteenEffectsAreAccepted.
std::wstring effects(int count) {
    std::wstring text;
    for (int i = 0; i < count; ++i) text += L" vol 1";
    return text;
}

// Each row's message must match the raised kv_error's message exactly, including tabs, quotes and
// the final period.
const std::vector<Refused> refused = {
    {L"edit", L"No filenames specified"},
    {L"edit only.wav", L"No filenames specified"},
    {L"edit only.wav trim 1", L"No filenames specified"},
    {L"edit -m a.wav out.wav", L"Not enough input filenames specified"},
    {L"edit --combine merge a.wav out.wav", L"Not enough input filenames specified"},
    {L"edit a.wav -C 5 b.wav out.wav", L"A compression factor can be given only for an output file"},
    {L"edit a.wav --comment hi b.wav out.wav", L"Comments can be given only for an output file"},
    {L"edit -v 2 a.wav -v 2 out.wav",
     L"-v can be given only for an input file;\n\tuse the 'gain' or 'vol' effect to set the output file volume"},
    {L"edit a.wav --ignore-length out.wav", L"--ignore-length can be given only for an input file"},
    // An unknown effect name becomes the output: what was meant as the output is then an input.
    {L"edit a.wav -C 5 out.wav frob 3", L"A compression factor can be given only for an output file"},
    {L"edit a.wav --add-comment x=1 out.wav echoo", L"Comments can be given only for an output file"},
    // An option missing its argument at the end leaves options without a file.
    {L"edit a.wav out.wav -r", L"missing file name"},
    {L"edit a.wav out.wav --type", L"missing file name"},
    {L"edit a.wav out.wav -t", L"missing file name"},
    {L"edit a.wav -t wav", L"missing file name"},
    {L"edit a.wav -r 8000 trim 1", L"missing file name"},
    // An option whose argument is missing takes the next word.
    {L"edit -r a.wav out.wav", L"Rate value 'a.wav' is not a positive number"},
    {L"edit -r 44.1kHz a.wav out.wav", L"Rate value '44.1kHz' is not a positive number"},
    {L"edit -r 0 a.wav out.wav", L"Rate value '0' is not a positive number"},
    {L"edit -r 8000x a.wav out.wav", L"Rate value '8000x' is not a positive number"},
    {L"edit -c 2x a.wav out.wav", L"Channels value '2x' is not a positive integer"},
    {L"edit --channels 0 a.wav out.wav", L"Channels value '0' is not a positive integer"},
    {L"edit -b -16 a.wav out.wav", L"Bits value '-16' is not a positive integer"},
    {L"edit a.wav -C fast out.wav", L"Compression value 'fast' is not a number"},
    {L"edit -v loud a.wav out.wav", L"Volume value 'loud' is not a number"},
    {L"edit -V-1 a.wav out.wav", L"Verbosity value '-1' is not a non-negative integer"},
    {L"edit -Vx a.wav out.wav", L"Verbosity value 'x' is not a non-negative integer"},
    {L"edit --combine x a.wav b.wav out.wav",
     L"--combine: 'x' is not one of:  sequence, concatenate, mix, mix-power, merge, multiply."},
    {L"edit --combine m a.wav b.wav out.wav",
     L"--combine: 'm' is not one of:  sequence, concatenate, mix, mix-power, merge, multiply."},
    {L"edit -e u a.raw out.wav", L"--encoding: 'u' is not one of: " + encoding_list},
    {L"edit --encoding pcm a.raw out.wav", L"--encoding: 'pcm' is not one of: " + encoding_list},
    {L"edit --endian middle a.raw out.wav", L"--endian: 'middle' is not one of:  little, big, swap."},
    {L"edit -L -B a.raw out.wav", L"only one endian option per file is allowed"},
    {L"edit -x -L a.raw out.wav", L"only one endian option per file is allowed"},
    // The endian test comes before the value is looked at.
    {L"edit -B --endian middle a.raw out.wav", L"only one endian option per file is allowed"},
    {L"edit a.wav out.wav" + effects(17), L"too many effects specified (at most 16 allowed)"},
    // Numbers that libsox would take and then spin on, assert on, or turn into full-scale noise.
    {L"edit -r inf a.wav out.wav", L"Rate value 'inf' is not a positive number"},
    {L"edit -r nan a.wav out.wav", L"Rate value 'nan' is not a positive number"},
    {L"edit -r 1e308 a.wav out.wav", L"Rate value '1e308' is outside what the engine can run (1 Hz to 4000000 Hz)"},
    {L"edit -r 1e-300 a.wav out.wav", L"Rate value '1e-300' is outside what the engine can run (1 Hz to 4000000 Hz)"},
    {L"edit a.wav -r 0.5 out.wav", L"Rate value '0.5' is outside what the engine can run (1 Hz to 4000000 Hz)"},
    {L"edit a.wav -r 1e308k out.wav", L"Rate value '1e308k' is outside what the engine can run (1 Hz to 4000000 Hz)"},
    {L"edit a.wav -r 4000.001k out.wav",
     L"Rate value '4000.001k' is outside what the engine can run (1 Hz to 4000000 Hz)"},
    {L"edit -v nan a.wav out.wav", L"Volume value 'nan' is not a number"},
    {L"edit -v inf a.wav out.wav", L"Volume value 'inf' is not a number"},
    {L"edit -v -1e999 a.wav out.wav", L"Volume value '-1e999' is not a number"},
    {L"edit a.wav -C nan out.wav", L"Compression value 'nan' is not a number"},
    {L"edit a.wav -C -inf out.wav", L"Compression value '-inf' is not a number"},
};

// Besides the message, the error's location text must name options_parser.cpp, so each refusal is
// raised in the parser's source.
TEST_F(ParserTest, RefusedCommandsRaiseTheirTexts) {
    for (const Refused& c : refused) {
        SCOPED_TRACE(to_ansi(c.command));
        try {
            parse_command(c.command);
            // Reached only when parse_command returned normally.
            ADD_FAILURE() << "accepted";
        } catch (const kv_error& e) {
            EXPECT_EQ(e.message(), c.text);
            EXPECT_NE(e.where().find(L"options_parser.cpp"), std::wstring::npos);
        }
    }
}

// Exactly at the limit: the sixteenth effect fills slot 15 and keeps its argument.
TEST_F(ParserTest, SixteenEffectsAreAccepted) {
    auto p = parse_command(L"edit a.wav out.wav" + effects(16));
    EXPECT_EQ(p->effect_count, 16);
    EXPECT_STREQ(p->effects[15].name, "vol");
    EXPECT_STREQ(p->effects[15].argv[0], "1");
}

// Each effect word is followed by its index as an argument, and "vol 2" is added at the end to
// show where the trim list stops.
TEST_F(ParserTest, AnEffectTakesAtMost250Arguments) {
    auto with_arguments = [](int count) {
        std::wstring command = L"edit a.wav out.wav trim";
        for (int i = 0; i < count; ++i) command += L" " + std::to_wstring(i);
        return command + L" vol 2";
    };
    auto p = parse_command(with_arguments(250));
    ASSERT_EQ(p->effect_count, 2);
    EXPECT_EQ(p->effects[0].argc, 250);
    EXPECT_STREQ(p->effects[0].argv[249], "249");
    // The argument array ends with a null entry after the 250th argument.
    EXPECT_EQ(p->effects[0].argv[250], nullptr);
    EXPECT_STREQ(p->effects[1].name, "vol");
    // Cutting the list would run another trim than the one asked for.
    EXPECT_EQ(testing_support::kv_message_of([&] { parse_command(with_arguments(251)); }),
              L"too many arguments for the effect 'trim' (at most 250 allowed)");
}

// The globals are set to values the parse must neither copy nor change. The settings a command
// gives go to p->libsox, where the buffer size is 3072 in every row even though g->bufsiz holds
// 8192.
TEST_F(ParserTest, LibsoxSettingsStayInTheRecord) {
    sox_globals_t* g = sox_get_globals();
    g->repeatable = sox_false;
    g->verbosity = 1;
    g->bufsiz = 8192;
    g->ranqd1 = 12345;
    struct {
        const wchar_t* command;
        bool repeatable;
        unsigned verbosity;
    } cases[] = {
        {L"edit a.wav out.wav", false, 1},
        {L"edit -R a.wav out.wav", true, 1},
        {L"edit -V a.wav -V out.wav", false, 3},
        {L"edit -V0 -R a.wav out.wav", true, 0},
        {L"edit -V9 a.wav out.wav", false, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_ansi(c.command));
        auto p = parse_command(c.command);
        EXPECT_EQ(p->libsox.repeatable, c.repeatable);
        EXPECT_EQ(p->libsox.verbosity, c.verbosity);
        EXPECT_EQ(p->libsox.buffer_size, 3072u);
    }
    // A refused command changes nothing either.
    EXPECT_THROW(parse_command(L"edit -R -V4 -Vq a.wav out.wav"), kv_error);
    // libsox's own settings are the job's business: the parse leaves them alone.
    EXPECT_FALSE(g->repeatable);
    EXPECT_EQ(g->verbosity, 1u);
    EXPECT_EQ(g->bufsiz, 8192u);
    EXPECT_EQ(g->ranqd1, 12345);
}

// Each row is appended to "edit a.wav out.wav ". kv_message_of returns the refusal text, which is
// compared exactly.
TEST_F(ParserTest, EffectArgumentsThatAreNotFiniteAreRefused) {
    struct {
        const wchar_t* effects;
        const wchar_t* text;
    } cases[] = {
        {L"sinc nan", L"sinc: 'nan' is not a finite number"},
        {L"vol NaN", L"vol: 'NaN' is not a finite number"},
        {L"gain -inf", L"gain: '-inf' is not a finite number"},
        {L"speed Infinity", L"speed: 'Infinity' is not a finite number"},
        {L"rate 1e999", L"rate: '1e999' is not a finite number"},
        {L"trim 0 0x1p99999", L"trim: '0x1p99999' is not a finite number"},
        // Inside the effects' own grammars: after a unit letter, in a range, in a list.
        {L"allpass 1000 nanq", L"allpass: 'nanq' is not a finite number"},
        {L"sinc 300-infk", L"sinc: '300-infk' is not a finite number"},
        {L"compand 0.3,1 6:-70,nan,-20", L"compand: '6:-70,nan,-20' is not a finite number"},
        {L"vol 0.5 highpass nan", L"highpass: 'nan' is not a finite number"},
        // Values on which an effect crashes, spins or divides by zero whatever the rate.
        {L"fade \"\"", L"fade: an argument is empty"},
        {L"remix -0", L"remix: the channel range '-0' ends before the first channel"},
        {L"remix 1,1-0v0.5", L"remix: the channel range '1-0' ends before the first channel"},
        {L"compand 0.3, 6:-70,-60,-20", L"compand: the list '0.3,' has an empty value"},
        {L"mcompand \",0.1 -47,-40\" 100 \"0.003,0.05 -47,-40\"", L"mcompand: the list ',0.1 -47,-40' has an empty value"},
        {L"stretch -1", L"stretch: the factor '-1' is not above 0"},
        {L"tempo -m", L"tempo: the tempo factor is missing"},
        {L"biquad", L"biquad: six coefficients are needed (b0 b1 b2 a0 a1 a2)"},
        {L"biquad 1 0 0 0 0 0", L"biquad: the coefficient a0 is 0: every sample would be divided by it"},
        {L"rate 1e9", L"rate: the target '1e9' gives a rate of 1e+09 Hz, outside what the engine can run (1 Hz to 4000000 Hz)"},
        {L"rate -v 0.0005k",
         L"rate: the target '0.0005k' gives a rate of 0.5 Hz, outside what the engine can run (1 Hz to 4000000 Hz)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_ansi(c.effects));
        // The whole command is rebuilt for each row, so a refusal in one row cannot affect the
        // next.
        EXPECT_EQ(testing_support::kv_message_of([&] { parse_command(std::wstring(L"edit a.wav out.wav ") + c.effects); }),
                  c.text);
    }
}

// AUDIODEV replaces the device name "default". The type comes from the trailing -t wav for edit
// and from AUDIODRIVER (alsa) for play.
TEST_F(ParserTest, DeviceNamesFollowTheEnvironment) {
    ScopedEnv device("AUDIODEV", "hw:1");
    // Options after the last file name the device of their type.
    auto edit = parse_command(L"edit a.wav -t wav");
    ASSERT_EQ(edit->files.size(), 2u);
    EXPECT_EQ(edit->files.back()->filename, "hw:1");
    EXPECT_EQ(edit->files.back()->filetype, "wav");
    auto play = parse_command(L"play a.wav");
    EXPECT_EQ(play->files.back()->filename, "hw:1");
    EXPECT_EQ(play->files.back()->filetype, "alsa");
}

TEST_F(ParserTest, NoDefaultDeviceRefusesDeviceCommands) {
    // A driver name the parse cannot use leaves no default device, so -d and play are refused
    // while commands that name their files still parse.
    ScopedEnv driver("AUDIODRIVER", "nosuchdriver");
    for (const wchar_t* command : {L"edit a.wav -d", L"play a.wav"}) {
        SCOPED_TRACE(to_ansi(command));
        try {
            parse_command(command);
            ADD_FAILURE() << "accepted";
        } catch (const kv_error& e) {
            EXPECT_EQ(e.message(), L"There is no default audio device configured");
        }
    }
    // Commands that name their files need no device.
    EXPECT_EQ(parse_command(L"edit a.wav out.wav")->files.size(), 2u);
}

// All 15 combinations of the five driver values and three device values, where nullopt leaves the
// variable unset.
TEST_F(ParserTest, TheLiveRecorderNeedsNoDefaultDevice) {
    // The recorder takes the default microphone and speakers itself: whatever the variables say,
    // its input has the same fixed name and no driver is looked up for it.
    const std::optional<std::string> drivers[] = {std::nullopt, "", "pulse", "nosuchdriver", "alsa"};
    const std::optional<std::string> devices[] = {std::nullopt, "", "hw:1"};
    for (const auto& d : drivers)
        for (const auto& v : devices) {
            SCOPED_TRACE("AUDIODRIVER=" + d.value_or("(unset)") + " AUDIODEV=" + v.value_or("(unset)"));
            ScopedEnv driver("AUDIODRIVER", d);
            ScopedEnv device("AUDIODEV", v);
            auto record = parse_command(L"record -r 44100 out.wav");
            ASSERT_EQ(record->files.size(), 2u);
            // The name is compared with the parser's own constant, not with a literal.
            EXPECT_EQ(record->files.front()->filename, live_recorder_name);
            EXPECT_EQ(record->files.front()->filetype, "win7rec");
            EXPECT_EQ(record->files.back()->filename, "out.wav");
        }
}

// A playlist with entries and a missing .pls file are both refused, the second without the file
// being there. An .m3u holding only comment lines is accepted and adds no input.
TEST_F(ParserTest, PlaylistsAreNeverInputs) {
    parser_fixtures::TempDir dir("parser");
    std::string named = dir.file("list.m3u");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // any parse reads it.
    std::ofstream(named) << "#EXTM3U\nsong.wav\n";
    std::string empty = dir.file("empty.m3u");
    std::ofstream(empty) << "#EXTM3U\n# nothing here\n";

    try {
        parse_command(to_wide("edit " + named + " out.wav"));
        ADD_FAILURE() << "accepted";
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"Does not support playlist");
    }
    try {
        parse_command(to_wide("edit " + dir.file("missing.pls") + " out.wav"));
        ADD_FAILURE() << "accepted";
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"Does not support playlist");
    }
    auto p = parse_command(to_wide("edit a.wav " + empty + " out.wav"));
    ASSERT_EQ(p->files.size(), 2u);
    EXPECT_EQ(p->files[0]->filename, "a.wav");
    EXPECT_EQ(p->files[1]->filename, "out.wav");
}

TEST_F(ParserTest, RefusalReachesTheSenderOfTheCommand) {
    std::shared_ptr<TaskParameters> parsed;
    JobFactory factory;
    // The factory parses inside make_task, signals completion at once and returns no job, so
    // execute's handling of a parse result can be seen without running audio.
    factory.make_task = [&parsed](JobDone done, const std::wstring& command) -> std::shared_ptr<TaskJob> {
        parsed = parse_command(command);
        done();  // a job that ends at once
        return nullptr;
    };
    TaskManager engine(factory);
    // An accepted command: execute returns 0, the parse ran with the live recorder as input, and
    // the state word is back at 0 because done() was called.
    EXPECT_EQ(engine.execute(L"record -c 1 out.wav"), 0);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->files.front()->filetype, "win7rec");
    EXPECT_EQ(engine.job_state_word(), 0);

    parsed.reset();
    // The parse's kv_error passes out of execute to the caller. parsed stays empty because the
    // assignment inside make_task never finishes.
    try {
        engine.execute(L"edit -m a.wav out.wav");
        ADD_FAILURE() << "accepted";
    } catch (const kv_error& e) {
        EXPECT_EQ(e.message(), L"Not enough input filenames specified");
    }
    EXPECT_FALSE(parsed);
    EXPECT_EQ(engine.job_state_word(), 0);
}

// Case is ignored and an exact match wins: "MIX" gives mix even though mix-power starts the same
// way. A prefix must fit only one entry: "mix-" and "me" do, but "m" fits all three and is
// refused.
TEST(EnumOption, MatchesExactOrUniquePrefix) {
    // The list ends with a null name, which enum_option needs in order to find its end.
    static const lsx_enum_item items[] = {{"mix", 2}, {"mix-power", 3}, {"merge", 4}, {nullptr, 0}};
    EXPECT_EQ(enum_option("MIX", 2, items), 2);
    EXPECT_EQ(enum_option("mix-", 2, items), 3);
    EXPECT_EQ(enum_option("me", 2, items), 4);
    try {
        enum_option("m", 2, items);
        ADD_FAILURE() << "accepted";
    } catch (const kv_error& e) {
        // The refusal lists the items in table order, in the same double-spaced form as the
        // --combine text in the refused table.
        EXPECT_EQ(e.message(), L"--combine: 'm' is not one of:  mix, mix-power, merge.");
    }
}

}  // namespace
