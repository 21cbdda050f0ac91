// quayline-mcp: an AI agent starts this program as its MCP server. It joins the agent's standard
// input and output (newline-delimited JSON-RPC 2.0) to the application's agent socket and copies
// lines both ways unchanged. When the application is not running it starts it in the background
// and waits for its socket; when the application cannot be reached it answers every request
// itself with an error that tells the user what to do.
//
// It reads no arguments, writes nothing to standard error and always exits with status 0.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr const char* appBundleIdentifier = "com.corvantel.RezororeruZaz";
// The application's program, as the running-application check finds it.
constexpr const char* appExecutableName = "Tidewright";
constexpr const char* unreachableMessage =
    "Marrowind isn’t reachable. Open it and turn on AI Agents (MCP) in its menu bar menu.";
constexpr int launchAttempts = 40;
constexpr auto launchAttemptInterval = std::chrono::milliseconds(250);
constexpr int answerRounds = 600;
constexpr auto answerRoundInterval = std::chrono::milliseconds(100);
constexpr std::size_t readChunk = 65536;
// The platform's socket address has a 104-byte path field, so a path has at most 103 bytes.
constexpr std::size_t longestSocketPath = 103;

std::string socketPath;

// Lines forwarded that expect an answer, and line feeds received from the application.
class Counter {
public:
    void addSent() {
        std::lock_guard guard(lock);
        ++sent;
    }
    void addAnswered(long count) {
        std::lock_guard guard(lock);
        answered += count;
    }
    bool allAnswered() {
        std::lock_guard guard(lock);
        return answered >= sent;
    }

private:
    std::mutex lock;
    long sent = 0;
    long answered = 0;
};

Counter* counter = nullptr;

// ---- A small JSON reader: just enough to tell whether a line is one JSON text, whether it is an
// object, which keys that object has at its top level, and the compact text of its "id".

struct Message {
    bool valid = false;
    bool isObject = false;
    bool hasMethod = false;
    bool hasID = false;
    bool hasResult = false;
    bool hasError = false;
    std::string id; // compact JSON text of the last "id" member
};

class Reader {
public:
    explicit Reader(std::string_view text)
        : text_(text) {}

    Message read() {
        Message message;
        skipSpace();
        message.isObject = at('{');
        message.valid = parse(message);
        if (!message.valid)
            message = Message{};
        return message;
    }

private:
    bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

    void skipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // One JSON value and nothing after it but white space; iterative, so nesting depth cannot
    // exhaust the stack.
    bool parse(Message& message) {
        std::vector<char> open; // '{' or '['
        bool expectValue = true;
        std::optional<std::size_t> idStart;
        const auto valueDone = [&] {
            if (idStart && open.size() == 1) {
                message.id = compact(text_.substr(*idStart, pos_ - *idStart));
                idStart.reset();
            }
        };
        // Reads a member's key and its colon; records the top-level keys.
        const auto member = [&]() -> bool {
            skipSpace();
            std::string key;
            if (!string(&key))
                return false;
            skipSpace();
            if (!at(':'))
                return false;
            ++pos_;
            skipSpace();
            if (open.size() == 1) {
                message.hasMethod |= key == "method";
                message.hasResult |= key == "result";
                message.hasError |= key == "error";
                if (key == "id") {
                    message.hasID = true;
                    idStart = pos_;
                }
            }
            return true;
        };
        for (;;) {
            skipSpace();
            if (expectValue) {
                if (at('{')) {
                    ++pos_;
                    skipSpace();
                    if (at('}')) {
                        ++pos_;
                        expectValue = false;
                        valueDone();
                        continue;
                    }
                    open.push_back('{');
                    if (!member())
                        return false;
                    continue;
                }
                if (at('[')) {
                    ++pos_;
                    skipSpace();
                    if (at(']')) {
                        ++pos_;
                        expectValue = false;
                        valueDone();
                        continue;
                    }
                    open.push_back('[');
                    continue;
                }
                if (!scalar())
                    return false;
                expectValue = false;
                valueDone();
                continue;
            }
            if (open.empty())
                return pos_ == text_.size();
            if (at(',')) {
                ++pos_;
                expectValue = true;
                if (open.back() == '{' && !member())
                    return false;
                continue;
            }
            if ((at('}') && open.back() == '{') || (at(']') && open.back() == '[')) {
                ++pos_;
                open.pop_back();
                valueDone();
                continue;
            }
            return false;
        }
    }

    bool scalar() {
        if (at('"'))
            return string(nullptr);
        for (const std::string_view literal : {"true", "false", "null"}) {
            if (text_.substr(pos_, literal.size()) == literal) {
                pos_ += literal.size();
                return true;
            }
        }
        return number();
    }

    bool digits() {
        const auto start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9')
            ++pos_;
        return pos_ > start;
    }

    bool number() {
        if (at('-'))
            ++pos_;
        if (at('0'))
            ++pos_;
        else if (!digits())
            return false;
        if (at('.')) {
            ++pos_;
            if (!digits())
                return false;
        }
        if (at('e') || at('E')) {
            ++pos_;
            if (at('+') || at('-'))
                ++pos_;
            if (!digits())
                return false;
        }
        return true;
    }

    static void appendUTF8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::optional<unsigned> hex4() {
        if (pos_ + 4 > text_.size())
            return std::nullopt;
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= static_cast<unsigned>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return value;
    }

    // Length of the well-formed UTF-8 sequence at pos_, or 0.
    std::size_t utf8Sequence() const {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        const unsigned char lead = byte(pos_);
        std::size_t length;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else
            return 0;
        if (pos_ + length > text_.size())
            return 0;
        if (byte(pos_ + 1) < low || byte(pos_ + 1) > high)
            return 0;
        for (std::size_t i = 2; i < length; ++i)
            if (byte(pos_ + i) < 0x80 || byte(pos_ + i) > 0xBF)
                return 0;
        return length;
    }

    // A string at pos_; its decoded text goes to `out` when given.
    bool string(std::string* out) {
        if (!at('"'))
            return false;
        ++pos_;
        while (pos_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++pos_;
                if (pos_ >= text_.size())
                    return false;
                const char e = text_[pos_++];
                switch (e) {
                case '"':
                case '\\':
                case '/':
                    if (out)
                        *out += e;
                    break;
                case 'b':
                case 'f':
                case 'n':
                case 'r':
                case 't':
                    if (out)
                        *out += e == 'b' ? '\b' : e == 'f' ? '\f' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
                    break;
                case 'u': {
                    auto code = hex4();
                    if (!code)
                        return false;
                    if (*code >= 0xD800 && *code <= 0xDBFF) {
                        if (text_.substr(pos_, 2) != "\\u")
                            return false;
                        pos_ += 2;
                        const auto low = hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF)
                            return false;
                        code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (*code >= 0xDC00 && *code <= 0xDFFF) {
                        return false;
                    }
                    if (out)
                        appendUTF8(*out, *code);
                    break;
                }
                default:
                    return false;
                }
                continue;
            }
            if (c < 0x80) {
                if (out)
                    *out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            const auto length = utf8Sequence();
            if (length == 0)
                return false;
            if (out)
                out->append(text_.substr(pos_, length));
            pos_ += length;
        }
        return false;
    }

    // `value` without the white space outside its strings.
    static std::string compact(std::string_view value) {
        std::string out;
        bool inString = false;
        bool escaped = false;
        for (const char c : value) {
            if (inString) {
                out += c;
                if (escaped)
                    escaped = false;
                else if (c == '\\')
                    escaped = true;
                else if (c == '"')
                    inString = false;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
                continue;
            if (c == '"')
                inString = true;
            out += c;
        }
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// The same rule the application's server answers by: notifications ("method" without "id") and
// responses (no "method", but "result" or "error") get no answer; every other line gets one.
bool expectsAnswer(const Message& message) {
    if (!message.valid || !message.isObject)
        return true;
    if (message.hasMethod)
        return message.hasID;
    return !message.hasResult && !message.hasError;
}

// ---- Descriptors

void writeLine(std::string bytes, int fd) {
    bytes += '\n';
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 1)
            return;
        done += static_cast<std::size_t>(written);
    }
}

// Connects a new socket to `socketPath`; -1 when the socket cannot be made, the path does not
// fit (103 bytes at most) or nothing answers.
int connectSocket() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath.size() > longestSocketPath) {
        ::close(fd);
        return -1;
    }
    std::memcpy(address.sun_path, socketPath.data(), socketPath.size());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
        return fd;
    ::close(fd);
    return -1;
}

std::string ownDirectory() {
    char buffer[4096];
    const auto length = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (length <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(length));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The launcher: $TDW_TOOL_DIR/open, else the open tool beside this program, else /usr/bin/open.
std::string openToolPath() {
    if (const char* dir = std::getenv("TDW_TOOL_DIR"); dir != nullptr && *dir != '\0')
        return std::string(dir) + "/open";
    const auto beside = ownDirectory() + "/open";
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return "/usr/bin/open";
}

// Whether this user runs the application: a process whose program is named Tidewright.
bool applicationIsRunning() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return false;
    bool found = false;
    const auto uid = ::getuid();
    while (const auto* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat status {};
        if (::stat(("/proc/" + name).c_str(), &status) != 0 || status.st_uid != uid)
            continue;
        char buffer[4096];
        const auto length = ::readlink(("/proc/" + name + "/exe").c_str(), buffer, sizeof(buffer) - 1);
        if (length <= 0)
            continue;
        std::string exe(buffer, static_cast<std::size_t>(length));
        if (const auto suffix = std::string(" (deleted)"); exe.ends_with(suffix))
            exe.resize(exe.size() - suffix.size());
        if (exe.substr(exe.rfind('/') + 1) == appExecutableName) {
            found = true;
            break;
        }
    }
    ::closedir(proc);
    return found;
}

// Runs the open tool with "-g -b <bundle identifier>" and waits for it; its standard streams go
// to /dev/null so nothing reaches the agent's stream.
void launchApplication() {
    const auto tool = openToolPath();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd <= 2; ++fd)
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string arg0 = "open", g = "-g", b = "-b", id = appBundleIdentifier;
    char* argv[] = {arg0.data(), g.data(), b.data(), id.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    posix_spawn_file_actions_destroy(&actions);
}

// A connected descriptor, or -1 when the application is unreachable.
int connectOrLaunch() {
    if (const int fd = connectSocket(); fd >= 0)
        return fd;
    // Running but not serving agents (its setting is off): no launch, no retry.
    if (applicationIsRunning())
        return -1;
    launchApplication();
    for (int attempt = 0; attempt < launchAttempts; ++attempt) {
        std::this_thread::sleep_for(launchAttemptInterval);
        if (const int fd = connectSocket(); fd >= 0)
            return fd;
    }
    return -1;
}

void replyUnreachable(const std::string& line) {
    const auto message = Reader(line).read();
    if (!message.valid || !message.isObject || !message.hasID)
        return;
    writeLine(std::string("{\"jsonrpc\":\"2.0\",\"id\":") + message.id +
                  ",\"error\":{\"code\":-32000,\"message\":\"" + unreachableMessage + "\"}}",
              STDOUT_FILENO);
}

// The reader thread: copies the application's bytes to standard output unchanged, counting line
// feeds (each ends one answer). Ends the process when either side closes.
void pumpSocketToStdout(int fd) {
    std::vector<char> buffer(readChunk);
    for (;;) {
        const auto count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            std::_Exit(0);
        long lineFeeds = 0;
        for (ssize_t i = 0; i < count; ++i)
            lineFeeds += buffer[static_cast<std::size_t>(i)] == '\n';
        counter->addAnswered(lineFeeds);
        ssize_t done = 0;
        while (done < count) {
            const auto written =
                ::write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(count - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                std::_Exit(0);
            done += written;
        }
    }
}

std::string defaultSocketPath() {
    std::string home;
    if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0')
        home = value;
    else if (const auto* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr)
        home = entry->pw_dir;
    return home + "/Library/Application Support/Skiffmoor/mcp.sock";
}

} // namespace

int main() {
    if (const char* value = std::getenv("TDW_MCP_SOCKET"))
        socketPath = value;
    else
        socketPath = defaultSocketPath();
    ::signal(SIGPIPE, SIG_IGN);
    const int fd = connectOrLaunch();
    counter = new Counter;
    if (fd >= 0)
        std::thread(pumpSocketToStdout, fd).detach();

    char* line = nullptr;
    std::size_t capacity = 0;
    for (;;) {
        const auto length = ::getline(&line, &capacity, stdin);
        if (length < 0)
            break;
        std::string text(line, static_cast<std::size_t>(length));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (text.empty())
            continue;
        if (fd < 0) {
            replyUnreachable(text);
            continue;
        }
        if (expectsAnswer(Reader(text).read()))
            counter->addSent();
        writeLine(std::move(text), fd);
    }
    std::free(line);

    if (fd >= 0) {
        for (int round = 0; round < answerRounds; ++round) {
            if (counter->allAnswered())
                break;
            std::this_thread::sleep_for(answerRoundInterval);
        }
    }
    std::_Exit(0);
}
