// The process-wide trace channel. Callers test the level, stream a prefix and the pieces, and end
// the line; each ended line reaches OutputDebugStringA as one call. Use the helpers at the bottom:
//     KVO_LOG(logging::kTrace) << "Downloaded " << size << " bytes.";
//     logging::Dump("Config Buffer", text);
//     auto scope = logging::Scope::Open("kvo::System::Initialize");
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace logging {

inline constexpr std::int32_t kDump = 2;
inline constexpr std::int32_t kPath = 3;
inline constexpr std::int32_t kTrace = 4;
inline constexpr std::int32_t kWarn = 5;
inline constexpr std::int32_t kErr = 6;

class LogBuf;

class Log : public std::ostream {
  public:
    static Log& Instance();
    // Tests only: forgets the process-wide log so the next Instance() starts afresh.
    static void ResetForTesting();

    ~Log() override;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    void SetThreshold(std::int32_t level) { threshold_ = level; }
    std::int32_t Threshold() const { return threshold_; }
    bool Writes(std::int32_t level) const { return threshold_ <= level; }
    void SetId(const char* id);
    const std::string& Id() const { return id_; }
    std::int32_t Depth() const { return depth_; }
    void Indent();
    void Outdent();
    // The line prefix for a level, in one process-wide buffer that the next call overwrites.
    const char* Prefix(std::int32_t level);
    void Header();

  private:
    Log();

    LogBuf* buf_;
    std::int32_t threshold_ = 7;
    std::int32_t depth_ = 0;
    std::string id_;
};

// One levelled line: the constructor streams the prefix, the destructor ends the line. A line
// whose level the threshold holds back writes nothing at all.
class Line {
  public:
    explicit Line(std::int32_t level);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    template <typename T>
    Line& operator<<(const T& piece) {
        if (writes_) {
            Log::Instance() << piece;
        }
        return *this;
    }

  private:
    bool writes_;
};

// A long text as the trace shows it: its first kMaxShown bytes, then how many more it had, so a
// document of megabytes never becomes a trace line of megabytes:
//     KVO_LOG(logging::kTrace) << "Result: " << logging::Excerpt{response};
struct Excerpt {
    static constexpr std::size_t kMaxShown = 64 << 10;
    std::string_view text;
};
std::ostream& operator<<(std::ostream& out, const Excerpt& excerpt);

// A dump line: label, " = " and the text (an Excerpt of it), at level DUMP when the threshold
// allows it.
void Dump(const std::string& label, const std::string& text);

class Scope {
  public:
    explicit Scope(std::string name);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Constructs a scope and enters it when the threshold lets PATH lines through.
    static Scope Open(std::string name);
    void Enter();

  private:
    Scope(std::string name, bool enter);

    bool entered_ = false;
    std::string name_;
};

}  // namespace logging

// Formats nothing unless the threshold lets the level through.
#define KVO_LOG(level)                               \
    if (!::logging::Log::Instance().Writes(level)) { \
    } else                                           \
        ::logging::Line(level)
