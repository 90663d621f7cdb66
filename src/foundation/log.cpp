#include "foundation/log.h"

#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>

#include "foundation/log_buf.h"
#include "foundation/portable.h"

namespace logging {

namespace {

constexpr std::int32_t kMaxDepth = 10;
constexpr std::size_t kIdWidth = 17;
constexpr std::size_t kLevelWidth = 5;
constexpr const char* kHeaderRule = "----------------------------------";

Log* the_log = nullptr;

const char* LevelName(std::int32_t level) {
    switch (level) {
        case kDump:
            return "DUMP";
        case kPath:
            return "PATH";
        case kTrace:
            return "TRACE";
        case kWarn:
            return "WARN";
        case kErr:
            return "ERR";
        default:
            return "";
    }
}

void AppendPadded(std::string& out, const std::string& text, std::size_t width) {
    out += text;
    if (text.size() < width) {
        out.append(width - text.size(), ' ');
    }
}

// The local time. The time-zone settings are read afresh when TZ changes, so a changed TZ shows
// at once, and otherwise once a second: reading them looks at the zone file each time, which
// would cost every line a file system call.
std::tm LocalNow() {
    struct Shown {
        std::time_t second = -1;
        std::string zone;
        std::tm local{};
    };
    static Shown shown;
    std::time_t now = std::time(nullptr);
    const char* variable = std::getenv("TZ");
    std::string zone = variable == nullptr ? std::string() : "=" + std::string(variable);
    if (now != shown.second || zone != shown.zone) {
        tzset();
        shown.second = now;
        shown.zone = std::move(zone);
        kvo::LocalTime(now, shown.local);
    }
    return shown.local;
}

std::string Format(const std::tm& time, const char* format) {
    char text[16];
    std::size_t length = std::strftime(text, sizeof text, format, &time);
    return std::string(text, length);
}

}  // namespace

Log& Log::Instance() {
    if (the_log == nullptr) {
        the_log = new Log();
    }
    return *the_log;
}

void Log::ResetForTesting() {
    delete the_log;
    the_log = nullptr;
}

Log::Log() : std::ostream(nullptr), buf_(new LogBuf()) {
    rdbuf(buf_);
}

Log::~Log() {
    rdbuf(nullptr);
    delete buf_;
}

void Log::SetId(const char* id) {
    if (id != nullptr) {
        id_ = id;
    }
}

void Log::Indent() {
    depth_ = depth_ + 1 > kMaxDepth ? kMaxDepth : depth_ + 1;
}

void Log::Outdent() {
    depth_ = depth_ - 1 < 0 ? 0 : depth_ - 1;
}

// Built in a string of its own so the log stream's formatting state is never touched. The
// buffer grows with the id, so a long id is never cut.
const char* Log::Prefix(std::int32_t level) {
    static std::string prefix;
    prefix.clear();
    AppendPadded(prefix, "[" + id_ + "]", kIdWidth);
    prefix += ' ';
    prefix += Format(LocalNow(), "%H:%M:%S");
    prefix += ' ';
    AppendPadded(prefix, LevelName(level), kLevelWidth);
    prefix += " | ";
    for (std::int32_t step = 0; step < depth_ && step < kMaxDepth; ++step) {
        prefix += ". ";
    }
    return prefix.c_str();
}

void Log::Header() {
    std::tm now = LocalNow();
    *this << kHeaderRule << std::endl;
    *this << "|  ID:      " << id_ << std::endl;
    *this << "|  Started: " << Format(now, "%m/%d/%y") << " " << Format(now, "%H:%M:%S")
          << std::endl;
    *this << kHeaderRule << std::endl;
}

Line::Line(std::int32_t level) : writes_(Log::Instance().Writes(level)) {
    if (writes_) {
        Log::Instance() << Log::Instance().Prefix(level);
    }
}

Line::~Line() {
    if (writes_) {
        Log::Instance() << std::endl;
    }
}

std::ostream& operator<<(std::ostream& out, const Excerpt& excerpt) {
    if (excerpt.text.size() <= Excerpt::kMaxShown) {
        return out << excerpt.text;
    }
    return out << excerpt.text.substr(0, Excerpt::kMaxShown) << "... ("
               << excerpt.text.size() - Excerpt::kMaxShown << " more bytes)";
}

void Dump(const std::string& label, const std::string& text) {
    Log& log = Log::Instance();
    if (log.Writes(kDump)) {
        log << log.Prefix(kDump) << label << " = " << Excerpt{text} << std::endl;
    }
}

Scope::Scope(std::string name) : name_(std::move(name)) {}

Scope::Scope(std::string name, bool enter) : name_(std::move(name)) {
    if (enter) {
        Enter();
    }
}

Scope Scope::Open(std::string name) {
    return Scope(std::move(name), Log::Instance().Writes(kPath));
}

void Scope::Enter() {
    entered_ = true;
    Log& log = Log::Instance();
    log << log.Prefix(kPath) << "Entering: " << name_ << std::endl;
    log.Indent();
}

// The exit line follows the entry line whatever the threshold is now, so a trace never shows an
// entry without its exit.
Scope::~Scope() {
    if (entered_) {
        Log& log = Log::Instance();
        log.Outdent();
        log << log.Prefix(kPath) << "Exiting: " << name_ << std::endl;
    }
}

}  // namespace logging
