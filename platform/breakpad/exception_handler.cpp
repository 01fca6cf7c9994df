#include "platform/breakpad/exception_handler.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/breakpad/fault_signals.h"
#include "platform/win32/text.h"

// Everything from on_signal down runs inside the signal handler: system calls, fixed buffers and
// our own formatting only; no allocation, no locks, no C library formatting.

namespace google_breakpad {

namespace {

const auto& handled_signals = fault_signals;
constexpr int signal_count = sizeof(handled_signals) / sizeof(handled_signals[0]);
constexpr std::size_t alternate_stack_size = 256 * 1024;

std::atomic<ExceptionHandler*> current_handler{nullptr};
// The thread that is handling a crash (0: none).
std::atomic<long> crashing_thread{0};

std::size_t length(const char* s) {
    std::size_t n = 0;
    while (s[n] != '\0') ++n;
    return n;
}

// Appends `text` to the zero-ended `buffer` of `size` bytes; false when it does not fit.
bool append(char* buffer, std::size_t size, const char* text) {
    std::size_t at = length(buffer), n = length(text);
    if (at + n + 1 > size) return false;
    std::memcpy(buffer + at, text, n + 1);
    return true;
}

const char* signal_name(int signal) {
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "?";
    }
}

// Buffered writes to the dump; `ok` turns false at the first write that fails.
class DumpWriter {
public:
    explicit DumpWriter(int fd) : fd_(fd) {}
    ~DumpWriter() { flush(); }
    bool ok() const { return ok_; }

    DumpWriter& text(const char* s) {
        for (; *s != '\0'; ++s) put(*s);
        return *this;
    }
    DumpWriter& text(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(s[i]);
        return *this;
    }
    DumpWriter& hex(std::uintptr_t value) {
        char digits[2 + 2 * sizeof(value)];
        digits[0] = '0';
        digits[1] = 'x';
        for (std::size_t i = 0; i < 2 * sizeof(value); ++i)
            digits[2 + i] = "0123456789abcdef"[(value >> (4 * (2 * sizeof(value) - 1 - i))) & 0xF];
        return text(digits, sizeof(digits));
    }
    DumpWriter& dec(long value) {
        char digits[24];
        std::size_t n = 0;
        unsigned long v = value < 0 ? 0UL - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (value < 0) put('-');
        while (n > 0) put(digits[--n]);
        return *this;
    }

    void flush() {
        std::size_t done = 0;
        while (ok_ && done < used_) {
            ssize_t n = ::write(fd_, buffer_ + done, used_ - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok_ = false;
            else done += static_cast<std::size_t>(n);
        }
        used_ = 0;
    }

private:
    void put(char c) {
        if (used_ == sizeof(buffer_)) flush();
        buffer_[used_++] = c;
    }

    int fd_;
    bool ok_ = true;
    char buffer_[4096];
    std::size_t used_ = 0;
};

// Sixteen random bytes as a version-4 GUID text (36 characters and a zero).
void make_guid(char out[37]) {
    unsigned char bytes[16] = {};
    std::size_t got = 0;
    while (got < sizeof(bytes)) {
        long n = syscall(SYS_getrandom, bytes + got, sizeof(bytes) - got, 1 /* GRND_NONBLOCK */);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < sizeof(bytes)) {
        // No entropy at hand: the clock and the thread make the name unique enough for a dump.
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t a = static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL + static_cast<std::uint64_t>(now.tv_nsec);
        std::uint64_t b = static_cast<std::uint64_t>(syscall(SYS_gettid)) * 0x9E3779B97F4A7C15ULL ^ a;
        std::memcpy(bytes, &a, 8);
        std::memcpy(bytes + 8, &b, 8);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::size_t at = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[at++] = '-';
        out[at++] = "0123456789abcdef"[bytes[i] >> 4];
        out[at++] = "0123456789abcdef"[bytes[i] & 0xF];
    }
    out[at] = '\0';
}

// ---- The process's mappings ----

struct Range {
    std::uintptr_t start;
    std::uintptr_t end;
};

struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    std::uintptr_t offset = 0;
    bool executable = false;
    const char* path = "";
    std::size_t path_length = 0;
};

std::uintptr_t parse_hex(const char*& p) {
    std::uintptr_t v = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9') v = v * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f') v = v * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else break;
    }
    return v;
}

void skip_field(const char*& p) {
    while (*p != '\0' && *p != ' ') ++p;
    while (*p == ' ') ++p;
}

// One line of /proc/self/maps: "start-end perms offset dev inode   path".
bool parse_mapping(const char* line, Mapping& m) {
    const char* p = line;
    m.start = parse_hex(p);
    if (*p++ != '-') return false;
    m.end = parse_hex(p);
    if (*p++ != ' ' || length(p) < 4) return false;
    m.executable = p[2] == 'x';
    skip_field(p);
    m.offset = parse_hex(p);
    skip_field(p);  // the offset's end
    skip_field(p);  // dev
    skip_field(p);  // inode
    m.path = p;
    m.path_length = length(p);
    return true;
}

struct CrashScratch {
    char id[37];
    wchar_t wide_id[37];
    char dump_file[PATH_MAX + 64];
    char chunk[8192];
    char line[PATH_MAX + 256];
    Range executable[2048];
    std::size_t executable_count;
};
CrashScratch scratch;

// Writes the module lines (each file's first mapping: its base address) and collects the
// executable ranges and the end of the mapping that holds `stack_pointer`.
void read_mappings(DumpWriter& out, std::uintptr_t stack_pointer, std::uintptr_t& stack_end) {
    scratch.executable_count = 0;
    stack_end = 0;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::size_t line_used = 0;
    bool line_too_long = false;
    for (;;) {
        ssize_t n = ::read(fd, scratch.chunk, sizeof(scratch.chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            char c = scratch.chunk[i];
            if (c != '\n') {
                if (line_used + 1 < sizeof(scratch.line)) scratch.line[line_used++] = c;
                else line_too_long = true;
                continue;
            }
            scratch.line[line_used] = '\0';
            Mapping m;
            if (!line_too_long && parse_mapping(scratch.line, m)) {
                if (m.executable && scratch.executable_count < sizeof(scratch.executable) / sizeof(Range))
                    scratch.executable[scratch.executable_count++] = Range{m.start, m.end};
                if (stack_pointer >= m.start && stack_pointer < m.end) stack_end = m.end;
                if (m.offset == 0 && m.path[0] == '/') out.text("module: ").hex(m.start).text(" ").text(m.path).text("\n");
            }
            line_used = 0;
            line_too_long = false;
        }
    }
    ::close(fd);
}

bool is_code_address(std::uintptr_t address) {
    for (std::size_t i = 0; i < scratch.executable_count; ++i)
        if (address >= scratch.executable[i].start && address < scratch.executable[i].end) return true;
    return false;
}

struct Registers {
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
};

Registers write_registers(DumpWriter& out, const ucontext_t* uc) {
    Registers r;
    out.text("registers:");
#if defined(__x86_64__)
    static const struct {
        const char* name;
        int index;
    } names[] = {{"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX}, {"rbx", REG_RBX},
                 {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI}, {"rdi", REG_RDI}, {"r8", REG_R8},
                 {"r9", REG_R9},   {"r10", REG_R10}, {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13},
                 {"r14", REG_R14}, {"r15", REG_R15}, {"eflags", REG_EFL}};
    for (const auto& n : names)
        out.text(" ").text(n.name).text("=").hex(static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[n.index]));
    r.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    r.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    out.text(" pc=").hex(uc->uc_mcontext.pc).text(" sp=").hex(uc->uc_mcontext.sp);
    for (int i = 0; i < 31; ++i) out.text(" x").dec(i).text("=").hex(uc->uc_mcontext.regs[i]);
    r.pc = uc->uc_mcontext.pc;
    r.sp = uc->uc_mcontext.sp;
#else
    out.text(" (not recorded on this processor)");
#endif
    out.text("\n");
    return r;
}

// The program counter, then every word on the stack above the stack pointer that points into
// code: the return addresses, with some stale ones among them, as a stack scan finds them. The
// scan reads other functions' frames, redzones included, which the address checker must allow.
__attribute__((no_sanitize_address)) void write_return_addresses(DumpWriter& out, const Registers& r, std::uintptr_t stack_end) {
    out.text("return addresses:\n");
    if (r.pc != 0) out.text("  ").hex(r.pc).text("\n");
    if (r.sp == 0 || stack_end <= r.sp) return;
    constexpr std::size_t max_words = 32 * 1024, max_addresses = 64;
    std::size_t found = 0;
    const auto* word = reinterpret_cast<const std::uintptr_t*>(r.sp & ~(sizeof(std::uintptr_t) - 1));
    for (std::size_t i = 0; i < max_words && found < max_addresses; ++i, ++word) {
        if (reinterpret_cast<std::uintptr_t>(word + 1) > stack_end) break;
        if (is_code_address(*word)) {
            out.text("  ").hex(*word).text("\n");
            ++found;
        }
    }
}

}  // namespace

struct ExceptionHandler::Prepared {
    char dump_folder[PATH_MAX];
    char program[PATH_MAX];
    char version[64];
    struct sigaction previous[signal_count];
    void* stack = nullptr;
    stack_t previous_stack{};
    bool stack_installed = false;
};

ExceptionHandler::ExceptionHandler(const std::wstring& dump_path, FilterCallback filter, MinidumpCallback callback,
                                   void* callback_context, int handler_types, MINIDUMP_TYPE, const wchar_t*,
                                   const CustomClientInfo*)
    : dump_path_(dump_path), filter_(filter), callback_(callback), callback_context_(callback_context),
      prepared_(new Prepared{}) {
    // The folder's own bytes, also when its name is not UTF-8; a path too long for the buffer
    // leaves it empty, and no dump is written.
    const std::string folder = win32::path_to_bytes(dump_path);
    if (folder.size() < sizeof(prepared_->dump_folder))
        std::memcpy(prepared_->dump_folder, folder.c_str(), folder.size() + 1);
    ssize_t m = ::readlink("/proc/self/exe", prepared_->program, sizeof(prepared_->program) - 1);
    prepared_->program[m > 0 ? m : 0] = '\0';
    if ((handler_types & HANDLER_EXCEPTION) == 0) return;

    void* stack = ::mmap(nullptr, alternate_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack != MAP_FAILED) {
        stack_t ours{};
        ours.ss_sp = stack;
        ours.ss_size = alternate_stack_size;
        if (::sigaltstack(&ours, &prepared_->previous_stack) == 0) {
            prepared_->stack = stack;
            prepared_->stack_installed = true;
        } else {
            ::munmap(stack, alternate_stack_size);
        }
    }
    struct sigaction action {};
    action.sa_sigaction = &ExceptionHandler::on_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int s : handled_signals) sigaddset(&action.sa_mask, s);
    for (int i = 0; i < signal_count; ++i) ::sigaction(handled_signals[i], &action, &prepared_->previous[i]);
    previous_handler_ = current_handler.exchange(this);
    installed_ = true;
}

ExceptionHandler::~ExceptionHandler() {
    if (installed_) {
        restore_previous_actions();
        current_handler.store(previous_handler_);
    }
    if (prepared_->stack_installed) {
        // The alternate stack belongs to the thread that made the handler: it is taken back only
        // there; elsewhere it stays mapped, since that thread may still use it.
        stack_t now{};
        if (::sigaltstack(nullptr, &now) == 0 && now.ss_sp == prepared_->stack && (now.ss_flags & SS_ONSTACK) == 0 &&
            ::sigaltstack(&prepared_->previous_stack, nullptr) == 0) {
            ::munmap(prepared_->stack, alternate_stack_size);
        }
    }
    delete prepared_;
}

void ExceptionHandler::set_program_version(const std::wstring& version) {
    int n = WideCharToMultiByte(CP_UTF8, 0, version.c_str(), static_cast<int>(version.size()), prepared_->version,
                                static_cast<int>(sizeof(prepared_->version)) - 1, nullptr, nullptr);
    prepared_->version[n > 0 ? n : 0] = '\0';
}

void ExceptionHandler::restore_previous_actions() {
    for (int i = 0; i < signal_count; ++i) ::sigaction(handled_signals[i], &prepared_->previous[i], nullptr);
}

void ExceptionHandler::on_signal(int signal, siginfo_t* info, void* context) {
    const long self = syscall(SYS_gettid);
    long expected = 0;
    if (!crashing_thread.compare_exchange_strong(expected, self)) {
        if (expected != self) {
            // Another thread is handling a crash and will end the process.
            for (;;) ::pause();
        }
        // A fault inside the handling itself: the default action ends the process.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        if (info->si_code <= 0) ::raise(signal);
        return;
    }
    ExceptionHandler* handler = current_handler.load();
    if (handler != nullptr) {
        handler->handle(signal, info, static_cast<ucontext_t*>(context));
    } else {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
    }
    // A fault comes again when the handler returns, now to the new action; a signal that was sent
    // (by kill, or by abort) must be sent again.
    if (info->si_code <= 0) ::raise(signal);
}

void ExceptionHandler::handle(int signal, siginfo_t* info, ucontext_t* context) {
    EXCEPTION_POINTERS exinfo{info, context};
    bool handled = false;
    if (filter_ == nullptr || filter_(callback_context_, &exinfo, nullptr)) {
        make_guid(scratch.id);
        for (int i = 0; i < 37; ++i) scratch.wide_id[i] = static_cast<wchar_t>(scratch.id[i]);
        scratch.dump_file[0] = '\0';
        // No folder (its path did not fit): no dump, rather than one in the root folder.
        bool written = prepared_->dump_folder[0] != '\0' &&
                       append(scratch.dump_file, sizeof(scratch.dump_file), prepared_->dump_folder) &&
                       append(scratch.dump_file, sizeof(scratch.dump_file), "/") &&
                       append(scratch.dump_file, sizeof(scratch.dump_file), scratch.id) &&
                       append(scratch.dump_file, sizeof(scratch.dump_file), ".dmp");
        int fd = written ? ::open(scratch.dump_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
        written = fd >= 0;
        if (written) {
            {
                DumpWriter out(fd);
                out.text("crash dump\n");
                out.text("program: ").text(prepared_->program).text("\n");
                out.text("version: ").text(prepared_->version).text("\n");
                out.text("process: ").dec(::getpid()).text("\n");
                out.text("thread: ").dec(syscall(SYS_gettid)).text("\n");
                out.text("signal: ").dec(signal).text(" ").text(signal_name(signal)).text("\n");
                out.text("code: ").dec(info->si_code).text("\n");
                if (info->si_code <= 0) {
                    // Sent (kill, tgkill, sigqueue, abort), not a fault: the record holds the
                    // sender, not an address.
                    out.text("sent by: process ").dec(info->si_pid);
                    if (info->si_pid == ::getpid()) out.text(" (this process)");
                    out.text(", user ").dec(static_cast<long>(info->si_uid)).text("\n");
                } else {
                    out.text("address: ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr)).text("\n");
                }
                Registers registers = write_registers(out, context);
                out.text("modules:\n");
                std::uintptr_t stack_end = 0;
                read_mappings(out, registers.sp, stack_end);
                write_return_addresses(out, registers, stack_end);
                out.text("end\n");
                out.flush();
                written = out.ok();
            }
            ::close(fd);
            if (!written) ::unlink(scratch.dump_file);
        }
        handled = callback_ != nullptr
                      ? callback_(dump_path_.c_str(), scratch.wide_id, callback_context_, &exinfo, nullptr, written)
                      : written;
    }
    if (handled) {
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        for (int s : handled_signals) ::sigaction(s, &fallback, nullptr);
    } else {
        // The crash goes on to what was there before this handler, which may be an older one.
        restore_previous_actions();
        current_handler.store(previous_handler_);
        crashing_thread.store(0);
    }
}

}  // namespace google_breakpad
